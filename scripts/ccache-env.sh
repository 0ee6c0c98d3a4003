# Sourced from the repository root by the build scripts: lets a fresh clone
# in another folder reuse the compiler cache, and sets the build width.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
jobs="${JOBS:-$(nproc)}"

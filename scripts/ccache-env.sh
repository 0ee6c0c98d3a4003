# Sourced from the repository root by the build scripts: lets a fresh clone
# in another folder reuse the compiler cache, and sets the build width.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
# The precompiled headers (CMake's target_precompile_headers) are cached only
# with these; __DATE__ and __TIME__ are not used.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
jobs="${JOBS:-$(nproc)}"

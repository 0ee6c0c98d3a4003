#!/usr/bin/env bash
# Configures and builds into build/ (the program is build/quillan-kestrix).
set -euo pipefail
cd "$(dirname "$0")/.."
# Let a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "$jobs"

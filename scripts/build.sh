#!/usr/bin/env bash
# Configures and builds into build/ (the program is build/quillan-kestrix).
# KESTRIX_WERROR=ON makes a compiler warning fail the build, as in CI; it is
# passed every time, so a build folder configured before keeps no stale value.
# Further arguments go to cmake (-DNAME=VALUE).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DKESTRIX_WERROR=${KESTRIX_WERROR:-OFF}" "$@" >/dev/null
cmake --build build -j "$jobs"

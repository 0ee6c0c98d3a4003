#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. With
# KESTRIX_WERROR=ON, as .ci/run sets it, a compiler warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
# Twice as many tests as processors: many mostly wait; the busy ones take
# two slots each (cmake/TestCosts.cmake).
ctest --output-on-failure -j "${JOBS:-$((2 * $(nproc)))}" --timeout 600

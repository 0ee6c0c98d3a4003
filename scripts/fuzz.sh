#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a given time.
#   bash scripts/fuzz.sh TARGET [SECONDS]
# TARGET: archive (content detection, entry names, unpacking), dpkg (status
# reader), apk (installed database reader), elf, pe, macho, exeutil,
# regfparser, persrc, dockerfile. SECONDS defaults to 60. The corpus grows in
# build-fuzz/corpus/TARGET; crashes land in build-fuzz/crashes/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}"
seconds="${2:-60}"
cxx="$(command -v clang++-14 || command -v clang++)"
cc="$(command -v clang-14 || command -v clang)"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DKESTRIX_FUZZ=ON -DKESTRIX_TESTS=ON -DKESTRIX_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -include $PWD/internal/windows/fuzz_compat.h" >/dev/null
cmake --build build-fuzz --target "kx_fuzz_${target}" -j "${JOBS:-3}"
bin="$(find build-fuzz -name "kx_fuzz_${target}" -type f -perm -u+x | head -n 1)"
mkdir -p "build-fuzz/corpus/${target}" "build-fuzz/crashes/${target}"
exec "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 -artifact_prefix="build-fuzz/crashes/${target}/" \
  "build-fuzz/corpus/${target}"

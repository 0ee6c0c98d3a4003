#!/usr/bin/env bash
# Builds one libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a given time.
#   bash scripts/fuzz.sh TARGET [SECONDS]
# The targets are listed in README.md (Fuzzing); `bash scripts/fuzz.sh list`
# prints them. SECONDS defaults to 60. The corpus grows in
# build-fuzz/corpus/TARGET, seeded from the target's seeds in the source tree;
# crashes land in build-fuzz/crashes/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}"
seconds="${2:-60}"
cxx="$(command -v clang++-14 || command -v clang++)"
cc="$(command -v clang-14 || command -v clang)"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
# One configuration and build at a time: several runs may start together.
# Everything a run reads of the build folder (the target list, its seeds,
# its program's known path) is read under the lock, never by searching a
# folder another run's cmake may be rewriting.
mkdir -p build-fuzz
exec 9>build-fuzz/.lock
flock 9
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DKESTRIX_FUZZ=ON -DKESTRIX_TESTS=ON -DKESTRIX_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -include $PWD/internal/windows/fuzz_compat.h" >/dev/null
if [ "$target" = list ]; then
  ls build-fuzz/fuzz-seeds | sed -n 's/\.txt$//p'
  exit 0
fi
if [ ! -f "build-fuzz/fuzz-seeds/${target}.txt" ]; then
  echo "no fuzz target ${target}; the targets are:" >&2
  ls build-fuzz/fuzz-seeds | sed -n 's/\.txt$//p' >&2
  exit 2
fi
cmake --build build-fuzz --target "kx_fuzz_${target}" -j "${JOBS:-3}"
bin="build-fuzz/fuzz/kx_fuzz_${target}"
[ -x "$bin" ] || { echo "the build made no $bin" >&2; exit 1; }
mapfile -t seeds < "build-fuzz/fuzz-seeds/${target}.txt"
exec 9>&-
mkdir -p "build-fuzz/corpus/${target}" "build-fuzz/crashes/${target}"
# The first folder is the corpus libFuzzer writes to; the seeds are only read.
exec "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 -artifact_prefix="build-fuzz/crashes/${target}/" \
  "build-fuzz/corpus/${target}" "${seeds[@]}"

#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (build directory build-asan/), then the tests of the code that runs tasks side
# by side under ThreadSanitizer (build-tsan/). Any report fails the run.
#   bash scripts/sanitize.sh          # both
#   bash scripts/sanitize.sh asan     # or: tsan
# SANITIZE_TARGETS="kx_base_test ..." and SANITIZE_TESTS=REGEX
# narrow either run to some test binaries while working on them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
what="${1:-all}"

# Test folders whose code runs threads: the context, the logger, the scanner
# tasks and workers, the artifacts and the core. The fuzz seed runs (label
# fuzz) are one thread each and stay out.
tsan_tests='^internal_(common|logger|analyzers|artifacts|core)[._]'
# Their test programs (one per family, cmake/Families.cmake).
tsan_targets=(quillan-kestrix kx_base_test kx_model_test kx_filescanners_test kx_scan_test)

configure() {  # dir flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$2" "-DCMAKE_CXX_FLAGS=$2" \
    "-DCMAKE_EXE_LINKER_FLAGS=$2" "-DCMAKE_SHARED_LINKER_FLAGS=$2" >/dev/null
}

if [ "$what" = all ] || [ "$what" = asan ]; then
  configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # shellcheck disable=SC2086
  cmake --build build-asan -j "$jobs" ${SANITIZE_TARGETS:+--target $SANITIZE_TARGETS}
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: ${SANITIZE_TESTS:-whole suite}"
  (cd build-asan &&
    ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j "$jobs" --timeout 1200 ${SANITIZE_TESTS:+-R "$SANITIZE_TESTS"})
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer"
  # shellcheck disable=SC2086
  cmake --build build-tsan -j "$jobs" --target ${SANITIZE_TARGETS:-${tsan_targets[*]}}
  echo "== ThreadSanitizer: ${SANITIZE_TESTS:-tests of the concurrent code}"
  (cd build-tsan &&
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    ctest --output-on-failure -j "$jobs" --timeout 1200 -R "${SANITIZE_TESTS:-$tsan_tests}" -LE fuzz)
fi

#!/usr/bin/env bash
# Builds the cloud stack's concurrency tests with -fsanitize=thread into
# build-tsan/ and runs them: the duplicate-call group, the bearer token
# cache, the credentials cache, the retry loop and its token buckets, the
# version-4A key cache and the document field cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs="${JOBS:-3}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# The test programs of the runtime's and the SDK core's families (cmake/Families.cmake).
targets=(kx_wexby_test kx_zel_test)
cmake --build build-tsan -j "$jobs" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cd build-tsan
ctest -j "$jobs" --output-on-failure -R '^(wexby_internal_sync_singleflight|wexby_auth_bearer|zel_sdk_v2_zel|zel_sdk_v2_zel_retry|zel_sdk_v2_zel_ratelimit|zel_sdk_v2_internal_v4a|wexby_document_internal_serde)\.'

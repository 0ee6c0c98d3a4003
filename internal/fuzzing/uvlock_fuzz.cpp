// libFuzzer target: any bytes as a uv.lock, through the decoder and the
// collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/uvlock/uvlock.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace uv = kestrix::analyzers::packageCollectors::proglang::uvlock;
  uv::uvLockFile lock;
  (void)uv::DecodeLockFile(std::string_view(reinterpret_cast<const char*>(data), size), lock);
  kestrix::fuzzing::RunParse(uv::Parse, "/app/uv.lock", data, size);
  return 0;
}

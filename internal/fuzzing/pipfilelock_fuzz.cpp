// libFuzzer target: any bytes as a Pipfile.lock, through the parser and the
// collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/pipfileDotLockCollector/pipfileDotLockCollector.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pipfile = kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector;
  (void)pipfile::ParsePipfileLock(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrix::fuzzing::RunParse(pipfile::Parse, "/app/Pipfile.lock", data, size);
  return 0;
}

// libFuzzer target: any bytes as a yarn.lock, in the text and the YAML
// format, and through the collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/yarnDotLock/yarnDotLock.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace yarn = kestrix::analyzers::packageCollectors::proglang::yarnDotLock;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)yarn::ParseTextLock(text);
  (void)yarn::ParseYAMLLock(text);
  kestrix::fuzzing::RunParse(yarn::Parse, "/app/yarn.lock", data, size);
  return 0;
}

// libFuzzer target: any bytes as a Gemfile.lock, through the parser and the
// collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/gemfilesCollector/gemfilesCollector.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gems = kestrix::analyzers::packageCollectors::proglang::gemfilesCollector;
  (void)gems::ParseLockfile(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrix::fuzzing::RunParse(gems::Parse, "/app/Gemfile.lock", data, size);
  return 0;
}

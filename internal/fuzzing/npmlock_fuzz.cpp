// libFuzzer target: any bytes as a package-lock.json, through the text
// parser and the collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace npm = kestrix::analyzers::packageCollectors::proglang::npmPackagelock;
  (void)npm::ParseLockFile(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrix::fuzzing::RunStreamingParse(npm::Parse, "/app/package-lock.json", data, size);
  return 0;
}

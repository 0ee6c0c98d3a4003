// libFuzzer target: any bytes as a composer.lock, through the parser, each
// package's reading and the collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/php/php.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace php = kestrix::analyzers::packageCollectors::proglang::php;
  if (auto packages = php::ParsePackageFile(std::string_view(reinterpret_cast<const char*>(data), size));
      packages.ok()) {
    for (const auto& p : *packages) (void)php::ParsePackages(p);
  }
  kestrix::fuzzing::RunParse(php::Parse, "/app/composer.lock", data, size);
  return 0;
}

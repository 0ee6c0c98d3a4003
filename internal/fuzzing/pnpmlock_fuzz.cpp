// libFuzzer target: any bytes as a pnpm-lock.yaml, through the parser and
// the collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pnpm = kestrix::analyzers::packageCollectors::proglang::pnpmYaml;
  (void)pnpm::ParseLockFile(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrix::fuzzing::RunParse(pnpm::Parse, "/app/pnpm-lock.yaml", data, size);
  return 0;
}

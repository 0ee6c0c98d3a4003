// libFuzzer target: any bytes as a .NET deps.json, through the parser and
// the whole collector.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/dotnet/dotnet.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dotnet = kestrix::analyzers::packageCollectors::proglang::dotnet;
  (void)dotnet::ParseDepsJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrix::fuzzing::RunCollector(dotnet::NewDepsJSONCollector(), "/app/app.deps.json", data, size);
  return 0;
}

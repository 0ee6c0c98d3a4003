// libFuzzer target: any bytes as a poetry.lock, through the parser and the
// collector's parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/poetryCollector/poetryCollector.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace poetry = kestrix::analyzers::packageCollectors::proglang::poetryCollector;
  (void)poetry::ParsePoetryLock(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrix::fuzzing::RunParse(poetry::Parse, "/app/poetry.lock", data, size);
  return 0;
}

// libFuzzer target: any bytes as a pom.xml (and as a DEPENDENCIES file),
// through the model reader and the whole collector.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/analyzers/packageCollectors/proglang/pomxml/project.h"
#include "internal/fuzzing/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pom = kestrix::analyzers::packageCollectors::proglang::pomxml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pom::parsePOMXML(text);
  (void)pom::parseStandaloneDEPENDENCIESFile(text);
  kestrix::fuzzing::RunCollector(pom::NewPackageCollector(), "/app/pom.xml", data, size);
  return 0;
}

#include "internal/analyzers/packageCollectors/proglang/pipfileDotLockCollector/pipfileDotLockCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(PipfileLockCollector, Catalog) {
  const std::string lock = "/app/Pipfile.lock";
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "default and develop sections",
       .Files = {{lock, R"({"_meta":{"hash":{"sha256":"x"}},
          "default":{"Requests":{"hashes":["sha256:a"],"version":"==2.31.0"},"six":{"version":"1.16.0"}},
          "develop":{"pytest":{"version":"==7.4.0"},"six":{"version":"==1.16.0"}}})"}},
       .Want = {{.Name = "Requests", .Version = "2.31.0", .PURL = "pkg:pypi/requests@2.31.0"},
                {.Name = "six", .Version = "1.16.0", .PURL = "pkg:pypi/six@1.16.0"},
                {.Name = "pytest", .Version = "7.4.0", .PURL = "pkg:pypi/pytest@7.4.0?dev_dependency=true"},
                {.Name = "six", .Version = "1.16.0", .PURL = "pkg:pypi/six@1.16.0?dev_dependency=true"}},
       .Logs = Logs{}},
      {.Name = "entry without version",
       .Files = {{lock, R"({"default":{"editable":{"path":"."}}})"}},
       .Want = {},
       .Logs = Logs{"W:No version information found for package 'editable' in section 'default' of file '" + lock +
                    "'"}},
      {.Name = "a version that is not a text",
       .Files = {{lock, R"({"default":{"a":{"version":2}}})"}},
       .Want = {},
       .Logs = Logs{"W:field default: key a: field version: cannot unmarshal number into a value of type string"}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector

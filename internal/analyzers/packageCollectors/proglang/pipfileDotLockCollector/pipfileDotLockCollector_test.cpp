/*
 * Runs the Pipfile.lock collector over in-memory lock files and compares the packages and log
 * lines with those expected. The cases go from plain pins in both sections to entries described by
 * a repository, path or archive, and then to the two kinds of bad entry: one with no version
 * information and one whose version has the wrong type.
 */
#include "internal/analyzers/packageCollectors/proglang/pipfileDotLockCollector/pipfileDotLockCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(PipfileLockCollector, Catalog) {
  // Shared by the cases because the warning about a missing version quotes this path, and the
  // expected log line is built from it.
  const std::string lock = "/app/Pipfile.lock";
  // "six" stands in both sections, once as "1.16.0" and once as "==1.16.0": both give version
  // 1.16.0, but as two packages, since only the develop one has the dev_dependency qualifier. A
  // path entry is wanted without a PURL, whereas git and file entries keep an unresolved one. The
  // editable entries leave neither package nor log. The last two cases differ in reach: an entry
  // without a version is skipped with a warning, but a numeric version fails the decode of the
  // whole file, and the message names the way down to the field.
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
       .Files = {{lock, R"({"default":{"noversion":{"markers":"python_version >= '3.8'"}}})"}},
       .Want = {},
       .Logs = Logs{"W:No version information found for package 'noversion' in section 'default' of file '" + lock +
                    "'"}},
      // pipenv locks a repository, a path or an archive URL without a version.
      {.Name = "git, path and file entries; editable ones are the project's",
       .Files = {{lock, R"({"default":{
          "requests":{"git":"https://github.com/psf/requests.git","ref":"0e322af87745eff34caffe4df68456ebc20d9068"},
          "locallib":{"path":"./libs/locallib"},
          "archived":{"file":"https://example.invalid/archived-1.0.tar.gz"},
          "proj":{"editable":true,"path":"."},
          "checkout":{"editable":true,"git":"https://example.invalid/checkout.git","ref":"abc"}},
          "develop":{"devtool":{"git":"https://example.invalid/devtool.git"}}})"}},
       .Want = {{.Name = "requests", .PURL = "pkg:pypi/requests?unresolved=true",
                 .Properties = {{properties::Prefixed("unresolved_version"),
                                 "git+https://github.com/psf/requests.git@0e322af87745eff34caffe4df68456ebc20d9068"}}},
                {.Name = "locallib", .Properties = {{properties::Prefixed("unresolved_version"), "./libs/locallib"}}},
                {.Name = "archived", .PURL = "pkg:pypi/archived?unresolved=true",
                 .Properties = {{properties::Prefixed("unresolved_version"),
                                 "https://example.invalid/archived-1.0.tar.gz"}}},
                {.Name = "devtool", .PURL = "pkg:pypi/devtool?dev_dependency=true&unresolved=true",
                 .Properties = {{properties::Prefixed("unresolved_version"), "git+https://example.invalid/devtool.git"}}}},
       .Logs = Logs{}},
      {.Name = "a version that is not a text",
       .Files = {{lock, R"({"default":{"a":{"version":2}}})"}},
       .Want = {},
       .Logs = Logs{"W:field default: key a: field version: cannot unmarshal number into a value of type string"}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector

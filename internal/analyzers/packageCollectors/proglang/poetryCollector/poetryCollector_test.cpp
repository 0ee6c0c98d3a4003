/*
 * Runs the collector over small lock files held in memory and compares the packages it reports
 * with the expected names, versions and package URLs. The first test covers where blocks begin and
 * end and which lines count inside them. The second covers the development flag and the source
 * type. Both go through the public collector, so the topic, the line scan and the mapping to
 * package URLs are exercised together.
 */
#include "internal/analyzers/packageCollectors/proglang/poetryCollector/poetryCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector {
namespace {

using collectortest::ExpectCatalog;

// The second name line comes after Django's version and so changes nothing. The indented header is
// not an exact "[[package]]" line, so it opens no block and its indented keys match nothing. The
// version "9" stands in a sub-table and leaves asgiref at 3.7.2.
TEST(PoetryLockCollector, Catalog) {
  const std::string lock = "/app/poetry.lock";
  // The lines end in CR LF in the first part and in LF in the last, so both endings are met in one
  // file. Django also shows that the package URL takes the lower-case name while the reported name
  // keeps its spelling.
  auto found = ExpectCatalog(NewPackageCollector(), kTopic,
                             {.Name = "two blocks, an indented one, CR LF",
                              .Files = {{lock, "# generated\r\n[[package]]\r\nname = \"Django\"\r\nversion = \"4.2.7\"\r\n"
                                               "description = \"x\"\r\nname = \"ignored\"\r\n\r\n"
                                               "  [[package]]\r\n  name = \"indented\"\r\n  version = \"1.0\"\r\n"
                                               "[[package]]\nname = \"asgiref\"\nversion = \"3.7.2\"\n"
                                               "[package.dependencies]\nversion = \"9\"\n"}},
                              .Want = {{.Name = "Django", .Version = "4.2.7", .PURL = "pkg:pypi/django@4.2.7"},
                                       {.Name = "asgiref", .Version = "3.7.2", .PURL = "pkg:pypi/asgiref@3.7.2"}},
                              .Logs = std::vector<std::string>{}});
  ASSERT_EQ(found.size(), 2u);
  // The size assertion above ends the test on failure, so this index is within range.
  EXPECT_EQ(found[0]->GetName(), "Django");  // file order
}

// What the lines after the version say: development only (poetry 1's
// category, poetry 2's groups without "main"), and where the package comes
// from (a local folder or file is no PyPI release).
TEST(PoetryLockCollector, DevelopmentAndSources) {
  // In the first case urllib3 stays a normal package for two reasons: its groups contain "main",
  // and the "dev" category below it belongs to the dependencies sub-table. In the second, "git"
  // and "legacy" sources keep their package URL, while "directory" and "file" sources lose it.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "category and groups",
       .Files = {{"/app/poetry.lock", R"([[package]]
name = "pytest"
version = "7.4.0"
description = "x"
category = "dev"
optional = false

[[package]]
name = "requests"
version = "2.31.0"
category = "main"

[[package]]
name = "black"
version = "24.1.0"
groups = ["dev", "lint"]

[[package]]
name = "urllib3"
version = "2.2.0"
groups = ["main", "dev"]

[package.dependencies]
category = "dev"

[metadata]
lock-version = "2.1"
)"}},
       .Want = {{.Name = "pytest", .Version = "7.4.0", .PURL = "pkg:pypi/pytest@7.4.0?dev_dependency=true"},
                {.Name = "requests", .Version = "2.31.0", .PURL = "pkg:pypi/requests@2.31.0"},
                {.Name = "black", .Version = "24.1.0", .PURL = "pkg:pypi/black@24.1.0?dev_dependency=true"},
                {.Name = "urllib3", .Version = "2.2.0", .PURL = "pkg:pypi/urllib3@2.2.0"}}},
      {.Name = "sources",
       .Files = {{"/app/poetry.lock", R"([[package]]
name = "mylib"
version = "0.3.0"

[package.source]
type = "directory"
url = "../mylib"

[[package]]
name = "wheelpkg"
version = "1.0"

[package.source]
type = "file"
url = "dist/wheelpkg-1.0-py3-none-any.whl"

[[package]]
name = "Flask"
version = "3.0.0"

[package.source]
type = "git"
url = "https://github.com/pallets/flask.git"
reference = "3.0.0"
resolved_reference = "0123"

[[package]]
name = "private"
version = "1.0"

[package.source]
type = "legacy"
url = "https://pypi.example.invalid/simple"
reference = "corp"
)"}},
       .Want = {{.Name = "mylib", .Version = "0.3.0"},
                {.Name = "wheelpkg", .Version = "1.0"},
                {.Name = "Flask", .Version = "3.0.0", .PURL = "pkg:pypi/flask@3.0.0"},
                {.Name = "private", .Version = "1.0", .PURL = "pkg:pypi/private@1.0"}}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector

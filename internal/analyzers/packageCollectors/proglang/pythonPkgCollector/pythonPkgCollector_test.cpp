/*
 * Runs the collector over small metadata files and compares the packages and log lines with what
 * is expected. Two tests send the files through the python-pkg file scanner first, and the last
 * one gives the collector its paths without a scanner. Together they cover where reading stops,
 * which licence header wins, how a long line is split and what a missing file logs.
 */
#include "internal/analyzers/packageCollectors/proglang/pythonPkgCollector/pythonPkgCollector.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/analyzers/filescanners/proglang/pythonPkg/pythonPkg.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// Built anew for each test that asks for it, under the same "python-pkg" name that the collector
// carries.
std::shared_ptr<analyzers::FileScanner> scanner() {
  return std::make_shared<filescanners::proglang::pythonPkg::FileScanner>(
      "python-pkg", std::vector<std::string>{"pkg-scanner"}, "", std::vector<std::string>{});
}

// Three of these files yield packages. Requests stops at "License:", because metadata 2.1 counts
// as 201, below 204, so the "Name: body" in its description is not reached. The six file has CRLF
// line ends and no licence, so it is read to its end. The odd file misses the exact "Name: " and
// "Version: " prefixes, noversion lacks a version, and body has its version after the blank line
// that ends the headers.
TEST(PythonPkgCollector, SitePackagesThroughItsScanner) {
  const std::string site = "/usr/lib/python3/dist-packages/";
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "dist-info, egg-info file and directory, link",
                 .Files = {{site + "requests-2.31.0.dist-info/METADATA",
                            "Metadata-Version: 2.1\nName: Requests\nVersion: 2.31.0\nLicense: Apache 2.0\n"
                            "  continued licence line\nSummary: HTTP\n\nName: body\nVersion: 9\n"},
                           {site + "six-1.16.0.egg-info", "Metadata-Version: 1.1\r\nName: six\r\nVersion: 1.16.0\r\n"},
                           {site + "PyYAML-6.0.egg-info/PKG-INFO",
                            "Metadata-Version: 2.1\nName: PyYAML\nVersion: 6.0\nLicense: MIT\n"},
                           {site + "dir-1.0.egg-info/top_level.txt", "dir\n"},
                           {site + "odd-1.0.dist-info/METADATA", "name: odd\nVersion:1.0\n"},
                           {site + "noversion-1.0.dist-info/METADATA", "Name: noversion\n"},
                           {site + "body-1.0.dist-info/METADATA",
                            "Name: body\nSummary: x\n\nVersion: 1.0\nName: other\n"}},
                 .Setup =
                     [&](const std::string& root) {
                       // Creating a link does not create its parent folder, so that comes first.
                       // The link leads to the Requests metadata, yet the expected list holds
                       // Requests once: a link is not a regular file.
                       std::filesystem::create_directories(root + site + "linked-1.0.dist-info");
                       std::filesystem::create_symlink(root + site + "requests-2.31.0.dist-info/METADATA",
                                                       root + site + "linked-1.0.dist-info/METADATA");
                     },
                 .Through = scanner(),
                 .Want = {{.Name = "Requests",
                           .Version = "2.31.0",
                           .PURL = "pkg:pypi/requests@2.31.0",
                           .Licenses = {"Apache 2.0"}},
                          {.Name = "six", .Version = "1.16.0", .PURL = "pkg:pypi/six@1.16.0"},
                          {.Name = "PyYAML", .Version = "6.0", .PURL = "pkg:pypi/pyyaml@6.0", .Licenses = {"MIT"}}},
                 .Logs = Logs{}});
}

// Version 2.4 counts as 204, so Foo_Bar's "License:" does not end the reading and the expression
// after it wins. Version 2.1 counts as 201, so Old stops at "License: MIT" and its later
// expression is not read. The expected URLs have a dash where the names keep their underscore.
TEST(PythonPkgCollector, LicenceExpressionAndNormalisedName) {
  const std::string site = "/usr/lib/python3/dist-packages/";
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "metadata 2.4",
                 .Files = {{site + "Foo_Bar-1.0.dist-info/METADATA",
                            "Metadata-Version: 2.4\nName: Foo_Bar\nVersion: 1.0\nLicense: Apache Software License\n"
                            "License-Expression: MIT OR Apache-2.0\nLicense-File: LICENSE\n"},
                           {site + "only_expr-2.0.dist-info/METADATA",
                            "Metadata-Version: 2.4\nName: only_expr\nVersion: 2.0\nLicense-Expression: BSD-3-Clause\n"},
                           {site + "old-1.0.dist-info/METADATA",
                            "Metadata-Version: 2.1\nName: Old\nVersion: 1.0\nLicense: MIT\n"
                            "License-Expression: ignored\n"}},
                 .Through = scanner(),
                 .Want = {{.Name = "Foo_Bar",
                           .Version = "1.0",
                           .PURL = "pkg:pypi/foo-bar@1.0",
                           .Licenses = {"MIT OR Apache-2.0"}},
                          {.Name = "only_expr",
                           .Version = "2.0",
                           .PURL = "pkg:pypi/only-expr@2.0",
                           .Licenses = {"BSD-3-Clause"}},
                          {.Name = "Old", .Version = "1.0", .PURL = "pkg:pypi/old@1.0", .Licenses = {"MIT"}}},
                 .Logs = Logs{}});
}

// "Summary: " is 9 bytes and 4087 more follow, so the first piece fills the 4096-byte buffer
// exactly. The next piece then begins at "Version: 7.0" and is taken as a header. The "Name: long"
// line before it does not shift the cut, since it is consumed and the buffer refilled first.
TEST(PythonPkgCollector, LongLinesArriveInPieces) {
  // A header line of 5000 bytes: its second piece is a line of its own.
  std::string longSummary = "Summary: " + std::string(4096 - 9, 'x') + "Version: 7.0";
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "long line",
                 .Files = {{"/x.dist-info/METADATA", "Name: long\n" + longSummary + "\n"}},
                 .Want = {{.Name = "long", .Version = "7.0", .PURL = "pkg:pypi/long@7.0"}}});
  // The path is listed without a file behind it. Parse logs the failed Stat at debug level, hence
  // the "D:", and returns no packages.
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "missing file", .Paths = {"/gone.dist-info/METADATA"}, .Want = {},
                 .Logs = Logs{"D:lstat /gone.dist-info/METADATA: no such file or directory"}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector

/*
 * Checks the path parsing by itself and then the whole collector on receipts held as text in the
 * cases. The catalog cases compare findings and logs together, because the log is what tells a
 * version taken from the folder after a failure from one taken there silently.
 */
#include "internal/analyzers/packageCollectors/os/homebrew/homebrew.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::os::homebrew {
namespace {

using collectortest::ExpectCatalog;
using collectortest::Finding;
using Logs = std::vector<std::string>;

Finding app(std::string name, std::string version, std::string purl) {
  return Finding{.Name = std::move(name), .Version = std::move(version), .PURL = std::move(purl), .Type = "application"};
}

TEST(HomebrewCollector, FindPkgInfo) {
  struct Case {
    std::string path, name, version;
  };
  // The first case drops the "@3.11" variant from the name but keeps the folder's full version.
  // The third has two Cellar folders, of which the first counts, and the last has none and gives
  // two empty strings.
  for (const Case& c : std::vector<Case>{
           {"/opt/homebrew/Cellar/python@3.11/3.11.9/INSTALL_RECEIPT.json", "python", "3.11.9"},
           {"/usr/local/Cellar/jq/1.7.1/INSTALL_RECEIPT.json", "jq", "1.7.1"},
           {"/a/Cellar/x/1/Cellar/y/2/r.json", "x", "1"},
           {"/opt/homebrew/bin/jq", "", ""},
       }) {
    auto p = FindPkgInfo(c.path);
    EXPECT_EQ(p.PkgName, c.name) << c.path;
    EXPECT_EQ(p.PkgVersion, c.version) << c.path;
  }
}

TEST(HomebrewCollector, Catalog) {
  const std::string py = "/opt/homebrew/Cellar/python@3.11/3.11.9/INSTALL_RECEIPT.json";
  // The folder says 1.7 so that a stable version of 1.7.1 differs from it and has to win.
  const std::string jq = "/usr/local/Cellar/jq/1.7/INSTALL_RECEIPT.json";
  // The python path is requested in the unreadable case without a file behind it, while jq's
  // receipt is broken JSON: both keep the folder's version and warn. Missing keys give the same
  // version without a log entry. The logged messages start with a space because the format strings
  // do.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "stable version equal to the directory",
       .Files = {{py, R"({"homebrew_version":"4.3.0","source":{"versions":{"stable":"3.11.9","head":null}}})"}},
       .Want = {app("python", "3.11.9", "pkg:homebrew/python@3.11.9")},
       .Logs = Logs{}},
      {.Name = "stable version differs",
       .Files = {{jq, R"({"source":{"versions":{"stable":"1.7.1"}}})"}},
       .Want = {app("jq", "1.7.1", "pkg:homebrew/jq@1.7.1")},
       .Logs = Logs{"D: jq package found version : 1.7 differs from package's stable version 1.7.1"}},
      // A receipt that names no stable version keeps the Cellar folder's.
      {.Name = "receipt without source",
       .Files = {{jq, R"({"homebrew_version":"4.3.0"})"}},
       .Want = {app("jq", "1.7", "pkg:homebrew/jq@1.7")},
       .Logs = Logs{}},
      {.Name = "source without a stable version",
       .Files = {{jq, R"({"source":{"versions":{"head":"HEAD-1234"}}})"}},
       .Want = {app("jq", "1.7", "pkg:homebrew/jq@1.7")},
       .Logs = Logs{}},
      {.Name = "unreadable and undecodable receipts",
       .Files = {{jq, "{not json"}},
       .Paths = {jq, py},
       .Want = {app("jq", "1.7", "pkg:homebrew/jq@1.7"), app("python", "3.11.9", "pkg:homebrew/python@3.11.9")},
       .Logs = Logs{"W: Can't find jq package stable version, using package found version: 1.7",
                    "W: Can't find python package stable version, using package found version: 3.11.9"}},
      {.Name = "a path outside a Cellar",
       .Files = {{"/opt/receipt.json", "{}"}},
       .Want = {},
       .Logs = Logs{}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::homebrew

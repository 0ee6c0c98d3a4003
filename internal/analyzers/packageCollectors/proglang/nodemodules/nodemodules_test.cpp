#include "internal/analyzers/packageCollectors/proglang/nodemodules/nodemodules.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/nodemodules/nodemodules.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::nodemodules {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(NodeModulesCollector, Catalog) {
  const std::string pj = "/app/node_modules/x/package.json";
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "scoped private package with licence",
       .Files = {{"/app/node_modules/@scope/pkg/package.json",
                  R"({"name":"@scope/pkg","version":"1.0.0","private":true,"license":"MIT"})"}},
       .Want = {{.Name = "@scope/pkg", .Version = "1.0.0", .PURL = "pkg:npm/%40scope/pkg@1.0.0?private=true",
                 .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      {.Name = "licence as an object is a malformed file",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","license":{"type":"MIT"}})"}},
       .Want = {},
       .Logs = Logs{"W:Malformed file found: " + pj}},
      {.Name = "private as a text is a malformed file",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","private":"true"})"}},
       .Want = {},
       .Logs = Logs{"W:Malformed file found: " + pj}},
      {.Name = "options file without name or version",
       .Files = {{pj, R"({"type":"module"})"}},
       .Want = {},
       .Logs = Logs{"D:found package.json with missing package name or version at " + pj}},
      {.Name = "unreadable file",
       .Paths = {pj},
       .Want = {},
       .Logs = Logs{"W:Malformed file found: " + pj}},
  });
}

TEST(NodeModulesCollector, InstalledTreeThroughItsScanner) {
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "installed tree",
                 .Files = {{"/app/package.json", R"({"name":"app","version":"1.0.0"})"},
                           {"/app/node_modules/a/package.json", R"({"name":"a","version":"1.2.3","license":"ISC"})"},
                           {"/app/node_modules/a/node_modules/b/package.json", R"({"name":"b","version":"0.1.0"})"},
                           {"/app/node_modules/a/lib/package.json", R"({"type":"commonjs"})"}},
                 .Through = std::make_shared<filescanners::proglang::nodemodules::FileScanner>(
                     "javascript-nodemodules", std::vector<std::string>{"pkg-scanner"}, "", std::vector<std::string>{},
                     std::vector<std::string>{}),
                 .Want = {{.Name = "a", .Version = "1.2.3", .PURL = "pkg:npm/a@1.2.3", .Licenses = {"ISC"}},
                          {.Name = "b", .Version = "0.1.0", .PURL = "pkg:npm/b@0.1.0"}}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::nodemodules

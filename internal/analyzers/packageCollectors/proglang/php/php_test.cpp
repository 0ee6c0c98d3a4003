/*
 * Runs the PHP collector over small Composer files, one table row per case, and compares the
 * packages, package URLs, licences and log lines with those expected. The rows cover the lock
 * file, both forms of installed.json, and input that is incomplete or no JSON at all. One row puts
 * the file scanner in front of the collector, to check which paths reach it.
 */
#include "internal/analyzers/packageCollectors/proglang/php/php.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/php/php.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::php {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// The bare-array row shows how entries are judged. "a/b" brings its own "dev_dependency" member,
// which is taken as it stands. "solo" has the version "v", which passes the check for an empty
// version and is then cut to nothing, so its package URL has no version. "c/d" lacks a version and
// "e/f" has an empty one, which makes the two debug lines. The number 7 is no object and is passed
// over without a line.
TEST(PhpCollector, Catalog) {
  const std::string lock = "/app/composer.lock";
  // In the scanner row this is the only path expected to give a package: an installed.json under
  // /other, outside vendor/composer, gives none.
  const std::string installed = "/app/vendor/composer/installed.json";
  // Expected log lines begin with "D:" for an entry dropped by itself and "W:" for a file given up
  // whole. In the row with development names, "a/b" is marked, the number 3 is ignored and
  // "x/absent" matches no package; where "dev-package-names" is a text and not an array, nothing
  // is marked. In the licence row the repeated MIT appears once, and the text containing "and"
  // gets brackets before it is joined with OR.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "lock file: packages then packages-dev",
       .Files = {{lock, R"({"_readme":["x"],"packages":[
           {"name":"monolog/monolog","version":"3.5.0","license":["MIT"],"require":{"php":">=8.1"}},
           {"name":"psr/log","version":"v2.0.1","license":["MIT", 7]},
           "not an object"],
         "packages-dev":[{"name":"phpunit/phpunit","version":"10.5.3","license":["BSD-3-Clause"]}]})"}},
       .Want = {{.Name = "monolog/monolog", .Version = "3.5.0", .PURL = "pkg:composer/monolog/monolog@3.5.0",
                 .Licenses = {"MIT"}},
                {.Name = "psr/log", .Version = "2.0.1", .PURL = "pkg:composer/psr/log@2.0.1", .Licenses = {"MIT"}},
                {.Name = "phpunit/phpunit", .Version = "10.5.3",
                 .PURL = "pkg:composer/phpunit/phpunit@10.5.3?dev_dependency=true", .Licenses = {"BSD-3-Clause"}}},
       .Logs = Logs{}},
      // A package's licences are a choice: one text, joined with OR.
      {.Name = "licence list",
       .Files = {{lock, R"({"packages":[{"name":"a/b","version":"1.0","license":["MIT","GPL-3.0"]},
           {"name":"c/d","version":"2.0","license":["LGPL-2.1 and GPL-2.0","MIT","MIT"]}]})"}},
       .Want = {{.Name = "a/b", .Version = "1.0", .PURL = "pkg:composer/a/b@1.0", .Licenses = {"MIT OR GPL-3.0"}},
                {.Name = "c/d", .Version = "2.0", .PURL = "pkg:composer/c/d@2.0",
                 .Licenses = {"(LGPL-2.1 and GPL-2.0) OR MIT"}}}},
      // Composer 2 names the development packages of installed.json apart.
      {.Name = "newer installed file: development packages by name",
       .Files = {{installed, R"({"packages":[{"name":"a/b","version":"dev-main"},{"name":"c/d","version":"V1.0"}],
           "dev":true,"dev-package-names":["a/b", 3, "x/absent"]})"}},
       .Want = {{.Name = "a/b", .Version = "dev-main", .PURL = "pkg:composer/a/b@dev-main?dev_dependency=true"},
                {.Name = "c/d", .Version = "V1.0", .PURL = "pkg:composer/c/d@V1.0"}}},
      {.Name = "newer installed file without development names",
       .Files = {{installed, R"({"packages":[{"name":"a/b","version":"1.0"}],"dev":false,"dev-package-names":"a/b"})"}},
       .Want = {{.Name = "a/b", .Version = "1.0", .PURL = "pkg:composer/a/b@1.0"}}},
      {.Name = "older installed file: a bare array",
       .Files = {{installed, R"([{"name":"a/b","version":"1.0.0","dev_dependency":true},
           {"name":"solo","version":"v"},{"name":"c/d"},{"name":"e/f","version":""},7])"}},
       .Want = {{.Name = "a/b", .Version = "1.0.0", .PURL = "pkg:composer/a/b@1.0.0?dev_dependency=true"},
                {.Name = "solo", .PURL = "pkg:composer/solo"}},
       .Logs = Logs{"D:incomplete package metadata: missing package name/version",
                    "D:incomplete package metadata: missing package name/version"}},
      {.Name = "keys are exact",
       .Files = {{lock, R"({"Packages":[{"name":"a/b","version":"1"}],"packages":[{"Name":"x/y","version":"1"}]})"}},
       .Want = {},
       .Logs = Logs{"D:incomplete package metadata: missing package name/version"}},
      {.Name = "null, a text, not JSON, empty",
       .Files = {{"/a/composer.lock", "null"}, {"/b/composer.lock", "\"x\""}, {"/c/composer.lock", "{"},
                 {"/d/composer.lock", ""}},
       .Want = {},
       .Logs = Logs{"W:unrecognized structure in Composer file at /a/composer.lock",
                    "W:unrecognized structure in Composer file at /b/composer.lock",
                    "W:malformed php package file - could not parse JSON at /c/composer.lock",
                    "W:malformed php package file - could not parse JSON at /d/composer.lock"}},
      {.Name = "picked by the scanner",
       .Files = {{installed, R"([{"name":"a/b","version":"1.0.0"}])"}, {"/app/composer.json", "{}"},
                 {"/other/installed.json", R"([{"name":"x/y","version":"1"}])"}},
       .Through = std::make_shared<filescanners::proglang::php::FileScanner>(
           "php", std::vector<std::string>{"programming-language-packages"}, "d"),
       .Scanner = "php",
       .Want = {{.Name = "a/b", .Version = "1.0.0", .PURL = "pkg:composer/a/b@1.0.0", .Path = installed}}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::php

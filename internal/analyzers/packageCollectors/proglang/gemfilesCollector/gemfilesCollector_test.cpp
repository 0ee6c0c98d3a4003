/*
 * Checks the split of version and platform on its own, then the whole collector on lock files
 * given as text, on files picked by the scanner and on a lock file kept as test data. The catalog
 * cases name the packages and, in several cases, the log lines they expect. Sections that look
 * like gem lists but aren't sources are mixed in, so that a parser that matched entries by shape
 * alone would fail.
 */
#include "internal/analyzers/packageCollectors/proglang/gemfilesCollector/gemfilesCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/gemfiles/gemfiles.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemfilesCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(GemfilesCollector, SplitIntoVersionAndPlatform) {
  struct Case {
    std::string in, version, platform;
  };
  // Once the platform starts, all later pieces belong to it, listed words or not: "ucrt" after
  // "x64-mingw" and "22" after "universal-darwin". A lone CPU word, as in "1.0-x86_64", starts
  // none. The empty text must give two empty strings.
  for (const Case& c : std::vector<Case>{
           {"1.15.4-x86_64-linux", "1.15.4", "x86_64-linux"},
           {"1.15.5-arm64-darwin", "1.15.5", "arm64-darwin"},
           {"1.16.0-x64-mingw-ucrt", "1.16.0", "x64-mingw-ucrt"},
           {"0.14.2-java", "0.14.2", "java"},
           {"7.1.0.beta1", "7.1.0.beta1", ""},
           {"1.0.0-beta-linux", "1.0.0-beta", "linux"},
           {"1.0-x86_64", "1.0-x86_64", ""},
           {"2.0.0-rc1-x86-mingw32", "2.0.0-rc1", "x86-mingw32"},
           {"1.2-universal-darwin-22", "1.2", "universal-darwin-22"},
           {"", "", ""},
       }) {
    auto [v, p] = SplitIntoVersionAndPlatform(c.in);
    EXPECT_EQ(v, c.version) << c.in;
    EXPECT_EQ(p, c.platform) << c.in;
  }
}

// Six gems are to be found here. The lines with six blanks, such as "racc (~> 1.4)", are
// dependencies and must not add a second racc; they also must not end the list, since nokogiri and
// others follow them. The notagem line has the form of a locked gem but stands under PLATFORMS,
// which is no source.
const char* kLock = R"(GIT
  remote: https://example.invalid/before.git
  revision: 0123
  specs:
    before-gem (0.1.0)

GEM
  remote: https://rubygems.org/
  specs:
    actionpack (7.1.2)
      actionview (= 7.1.2)
      rack (>= 2.2.4)
    nokogiri (1.15.4-x86_64-linux)
      racc (~> 1.4)
    rails.dotted (1.0)
    racc (1.7.3)

PATH
  remote: .
  specs:
    myapp (0.0.1)

PLATFORMS
  x86_64-linux
    notagem (9.9)

BUNDLED WITH
   2.4.10
)";

TEST(GemfilesCollector, Catalog) {
  const std::string path = "/app/Gemfile.lock";
  // In the plug-in case, DEPENDENCIES has both a specs line and a well-formed entry, so only the
  // check of the section title keeps notagem out. The case with PATH alone shows that gems are
  // found without a GEM section. The unreadable file must give no packages and one warning that
  // names the path.
  ExpectCatalog(NewPackageCollector, kTopic, {
      // Bundler writes GIT and PATH before GEM: every source's gems are locked.
      {.Name = "the gems locked under every source section",
       .Files = {{path, kLock}},
       .Want = {{.Name = "before-gem", .Version = "0.1.0", .PURL = "pkg:gem/before-gem@0.1.0"},
                {.Name = "actionpack", .Version = "7.1.2", .PURL = "pkg:gem/actionpack@7.1.2"},
                {.Name = "nokogiri", .Version = "1.15.4", .PURL = "pkg:gem/nokogiri@1.15.4?platform=x86_64-linux"},
                {.Name = "rails.dotted", .Version = "1.0", .PURL = "pkg:gem/rails.dotted@1.0"},
                {.Name = "racc", .Version = "1.7.3", .PURL = "pkg:gem/racc@1.7.3"},
                {.Name = "myapp", .Version = "0.0.1", .PURL = "pkg:gem/myapp@0.0.1"}},
       .Logs = Logs{}},
      {.Name = "plug-in sources; no other section is a source",
       .Files = {{path, "PLUGIN SOURCE\n  remote: https://example.invalid/plug\n  type: x\n  specs:\n    plugged (2.0)\n\n"
                        "DEPENDENCIES\n  specs:\n    notagem (1.0)\n"}},
       .Want = {{.Name = "plugged", .Version = "2.0", .PURL = "pkg:gem/plugged@2.0"}},
       .Logs = Logs{}},
      {.Name = "CR LF line ends",
       .Files = {{path, "GEM\r\n  specs:\r\n    rake (13.0.6)\r\n\r\n"}},
       .Want = {{.Name = "rake", .Version = "13.0.6", .PURL = "pkg:gem/rake@13.0.6"}}},
      {.Name = "no GEM section",
       .Files = {{path, "PATH\n  specs:\n    myapp (0.0.1)\n"}},
       .Want = {{.Name = "myapp", .Version = "0.0.1", .PURL = "pkg:gem/myapp@0.0.1"}},
       .Logs = Logs{}},
      {.Name = "picked by the scanner",
       .Files = {{"/srv/a/Gemfile.lock", "GEM\n  specs:\n    rack (3.0.8)\n"}, {"/srv/a/Gemfile", "gem 'rack'\n"}},
       .Through = std::make_shared<filescanners::proglang::gemfiles::FileScanner>(
           "ruby-gemfiles", std::vector<std::string>{"programming-language-packages"}, "d"),
       .Scanner = "ruby-gemfiles",
       .Want = {{.Name = "rack", .Version = "3.0.8", .PURL = "pkg:gem/rack@3.0.8", .Path = "/srv/a/Gemfile.lock"}}},
      {.Name = "unreadable file",
       .Paths = {path},
       .Want = {},
       .Logs = Logs{"W:failed to read the whole file: /app/Gemfile.lock, open /app/Gemfile.lock: no such file or directory"}},
  });
}

// What Bundler wrote (testdata/bundler/README.md): every gem its own
// reader lists.
TEST(GemfilesCollector, WhatBundlerLocked) {
  // The name "git.gem" also needs the dot that the name pattern allows.
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "git, path and rubygems sources",
                 .Root = KX_TESTDATA_DIR "/bundler",
                 .Paths = {"/Gemfile.lock"},
                 .Want = {{.Name = "git.gem", .Version = "1.2.0", .PURL = "pkg:gem/git.gem@1.2.0"},
                          {.Name = "localgem", .Version = "0.3.1", .PURL = "pkg:gem/localgem@0.3.1"},
                          {.Name = "minitest", .Version = "5.15.0", .PURL = "pkg:gem/minitest@5.15.0"},
                          {.Name = "rake", .Version = "13.0.6", .PURL = "pkg:gem/rake@13.0.6"}},
                 .Logs = Logs{}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gemfilesCollector

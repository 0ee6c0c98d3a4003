/*
 * Checks first which paths count as gem directories, then what the collector reports for folders
 * found by the scanner and for paths given directly. The second part also covers the hand-over to
 * the gemspec collector: a gem is left out only if a specification in its home gives the same name
 * and version.
 */
#include "internal/analyzers/packageCollectors/proglang/globalgemsCollector/globalgemsCollector.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/analyzers/filescanners/proglang/globalgems/globalgems.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(GlobalgemsCollector, GemOfDirectory) {
  struct Case {
    std::string path, name, version;  // empty name: no gem
  };
  // The paths without a gem each break one rule: a platform follows the version, the path has no
  // "/ruby" before "/gems", it goes on below the gem's folder, or it has "/opt" where "/usr" is
  // needed. The json path shows that a slash at the end is allowed, and rdoc that a version may
  // have four parts.
  for (const Case& c : std::vector<Case>{
           {"/usr/local/lib/ruby/gems/3.2.0/gems/rails-html-sanitizer-1.6.0", "rails-html-sanitizer", "1.6.0"},
           {"/usr/share/gems/gems/json-2.6.3/", "json", "2.6.3"},
           {"/usr/lib/ruby/gems/3.1.0/gems/rdoc-6.4.1.1", "rdoc", "6.4.1.1"},
           {"/usr/lib/ruby/gems/3.1.0/gems/readline-ext-0.1.4", "readline-ext", "0.1.4"},
           {"/usr/lib/ruby/gems/3.1.0/gems/nokogiri-1.15.4-x86_64-linux", "", ""},
           {"/var/lib/gems/3.0.0/gems/rake-13.0.6", "", ""},
           {"/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6/lib/rake.rb", "", ""},
           {"/opt/share/gems/gems/json-2.6.3", "", ""},
       }) {
    auto gem = GemOfDirectory(c.path);
    if (c.name.empty()) {
      EXPECT_FALSE(gem) << c.path;
      // There is no gem to look at here, so the checks below, which dereference it, must be
      // skipped.
      continue;
    }
    ASSERT_TRUE(gem) << c.path;
    EXPECT_EQ(gem->Name, c.name) << c.path;
    EXPECT_EQ(gem->Version, c.version) << c.path;
  }
}

TEST(GlobalgemsCollector, Catalog) {
  // In the case of specified gems, rake is left out through "specifications" and abbrev through
  // "specifications/default". The other three stay: the file for other-1.0 says 2.0, the version
  // of computed is code and can't be read, and unspecified has no file at all. Neither a missing
  // nor an unusable specification may log anything.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "directories picked by the scanner",
       .Setup = [](const std::string& root) {
         // The lib folder below rake must not give a second package, and the nokogiri folder gives
         // none because of its platform suffix.
         for (const char* d : {"/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6/lib", "/usr/share/gems/gems/json-2.6.3",
                               "/usr/lib/ruby/gems/3.1.0/gems/nokogiri-1.15.4-x86_64-linux"}) {
           std::filesystem::create_directories(root + d);
         }
       },
       .Through = std::make_shared<filescanners::proglang::globalgems::FileScanner>(
           "ruby-globalgems", std::vector<std::string>{"programming-language-packages"}, "d",
           std::vector<std::string>{}),
       .Scanner = "ruby-globalgems",
       .Want = {{.Name = "rake", .Version = "13.0.6", .PURL = "pkg:gem/rake@13.0.6",
                 .Path = "/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6"},
                {.Name = "json", .Version = "2.6.3", .PURL = "pkg:gem/json@2.6.3",
                 .Path = "/usr/share/gems/gems/json-2.6.3"}},
       .Logs = Logs{}},
      // Ruby's bundled and default gems, and Debian's, keep a specification
      // beside the gem's folder: the gemspec collector reports the gem from it.
      {.Name = "gems their home specifies",
       .Files = {{"/usr/lib/ruby/gems/3.1.0/specifications/rake-13.0.6.gemspec",
                  "Gem::Specification.new do |s|\n  s.name = \"rake\".freeze\n  s.version = \"13.0.6\"\nend\n"},
                 {"/usr/lib/ruby/gems/3.1.0/specifications/default/abbrev-0.1.0.gemspec",
                  "Gem::Specification.new do |s|\n  s.name = \"abbrev\".freeze\n  s.version = \"0.1.0\"\nend\n"},
                 {"/usr/lib/ruby/gems/3.1.0/specifications/other-1.0.gemspec",
                  "Gem::Specification.new do |s|\n  s.name = \"other\"\n  s.version = \"2.0\"\nend\n"},
                 {"/usr/lib/ruby/gems/3.1.0/specifications/computed-1.0.gemspec",
                  "Gem::Specification.new do |s|\n  s.name = \"computed\"\n  s.version = Computed::VERSION\nend\n"}},
       .Paths = {"/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6", "/usr/lib/ruby/gems/3.1.0/gems/abbrev-0.1.0",
                 "/usr/lib/ruby/gems/3.1.0/gems/other-1.0", "/usr/lib/ruby/gems/3.1.0/gems/computed-1.0",
                 "/usr/lib/ruby/gems/3.1.0/gems/unspecified-3.0"},
       .Want = {{.Name = "other", .Version = "1.0", .PURL = "pkg:gem/other@1.0"},
                {.Name = "computed", .Version = "1.0", .PURL = "pkg:gem/computed@1.0"},
                {.Name = "unspecified", .Version = "3.0", .PURL = "pkg:gem/unspecified@3.0"}},
       .Logs = Logs{}},
      {.Name = "a path that names no gem",
       .Paths = {"/usr/lib/ruby/gems/3.1.0/gems/README"},
       .Want = {},
       .Logs = Logs{}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector

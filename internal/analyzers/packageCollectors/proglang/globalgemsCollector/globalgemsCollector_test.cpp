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
      continue;
    }
    ASSERT_TRUE(gem) << c.path;
    EXPECT_EQ(gem->Name, c.name) << c.path;
    EXPECT_EQ(gem->Version, c.version) << c.path;
  }
}

TEST(GlobalgemsCollector, Catalog) {
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "directories picked by the scanner",
       .Setup = [](const std::string& root) {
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
      {.Name = "a path that names no gem",
       .Paths = {"/usr/lib/ruby/gems/3.1.0/gems/README"},
       .Want = {},
       .Logs = Logs{}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector

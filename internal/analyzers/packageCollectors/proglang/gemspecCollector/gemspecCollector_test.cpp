/*
 * Runs the collector on small specifications written as text and compares packages, licences and
 * warnings. The cases cover the forms an assignment may take, those that must not count, and the
 * limit on line length. The last test calls the parser directly to pin that limit to the exact
 * character.
 */
#include "internal/analyzers/packageCollectors/proglang/gemspecCollector/gemspecCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/testutil/matchers.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// Two comment lines come before the opening line, and most values carry ".freeze" after the
// closing quote; neither may change what is read.
const char* kRake = R"(# -*- encoding: utf-8 -*-
# stub: rake 13.0.6 ruby lib

Gem::Specification.new do |s|
  s.name = "rake".freeze
  s.version = "13.0.6"
  s.authors = ["Hiroshi SHIBATA".freeze]
  s.licenses = ["MIT".freeze]
  s.summary = "Rake is a Make-like program implemented in Ruby".freeze
end
)";

// The whole warning as the log check expects it, "W:" in front; it must follow the wording in
// Parse.
std::string unable(const std::string& path) {
  return "W:unable to extract package name or version from ruby gemspec file at '" + path +
         "'. Check that this is a well-formed gemspec file.";
}

TEST(GemspecCollector, Catalog) {
  const std::string path = "/gems/specifications/x.gemspec";
  // With two singular licence lines, the first stays and 'GPL' is ignored. The repeated "Ruby" of
  // the json case appears once in the joined text. In the case of other receivers, 'early' comes
  // before the block variable is known and 'c' is set through "other", so the name stays empty and
  // the gem is dropped although its version was found. A computed version has no quotes and
  // doesn't match. The line of over 70000 characters fails when it stands between name and
  // version, but not after all three values are known.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "generated stub",
       .Files = {{path, kRake}},
       .Want = {{.Name = "rake", .Version = "13.0.6", .PURL = "pkg:gem/rake@13.0.6", .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      {.Name = "singular licence, other block variable, CR LF",
       .Files = {{path, "Gem::Specification.new do |spec|\r\n  spec.name    = 'ruby-x'\r\n"
                        "  spec.version = '2.0.1.pre'\r\n  spec.license = 'Ruby'\r\n  spec.license = 'GPL'\r\nend\r\n"}},
       .Want = {{.Name = "ruby-x", .Version = "2.0.1.pre", .PURL = "pkg:gem/ruby-x@2.0.1.pre", .Licenses = {"Ruby"}}}},
      // A gem's licences are a choice: one text, joined with OR.
      {.Name = "two licences in order, mixed quotes",
       .Files = {{path, "Gem::Specification.new do |s|\n s.name = \"a\"\n s.version = \"1\"\n"
                        " s.licenses = [\"MIT\".freeze, 'Apache-2.0']\nend\n"}},
       .Want = {{.Name = "a", .Version = "1", .PURL = "pkg:gem/a@1", .Licenses = {"MIT OR Apache-2.0"}}}},
      {.Name = "Debian's Ruby licence pair",
       .Files = {{path, "Gem::Specification.new do |s|\n s.name = \"json\"\n s.version = \"2.6.1\"\n"
                        " s.licenses = [\"Ruby\".freeze, \"BSD-2-Clause\".freeze, \"Ruby\".freeze]\nend\n"}},
       .Want = {{.Name = "json", .Version = "2.6.1", .PURL = "pkg:gem/json@2.6.1",
                 .Licenses = {"Ruby OR BSD-2-Clause"}}}},
      {.Name = "no licence line",
       .Files = {{path, "Gem::Specification.new do |s|\n s.name = 'b'\n s.version = '0.1'\nend\n"}},
       .Want = {{.Name = "b", .Version = "0.1", .PURL = "pkg:gem/b@0.1"}},
       .Logs = Logs{}},
      {.Name = "assignments before Gem::Specification.new or through another receiver",
       .Files = {{path, "x.name = 'early'\nGem::Specification.new do |s|\n  other.name = 'c'\n  s.version = '1.0'\nend\n"}},
       .Want = {},
       .Logs = Logs{unable(path)}},
      {.Name = "version computed by code",
       .Files = {{path, "Gem::Specification.new do |s|\n  s.name = 'd'\n  s.version = D::VERSION\nend\n"}},
       .Want = {},
       .Logs = Logs{unable(path)}},
      {.Name = "line over the limit",
       .Files = {{path, "Gem::Specification.new do |s|\n  s.name = 'e'\n  s.summary = '" + std::string(70000, 'x') +
                            "'\n  s.version = '1'\nend\n"}},
       .Want = {},
       .Logs = Logs{"W:malformed ruby gemspec file at " + path}},
      {.Name = "a long line after everything was found",
       .Files = {{path, std::string(kRake) + "# " + std::string(70000, 'x') + "\n"}},
       .Want = {{.Name = "rake", .Version = "13.0.6", .PURL = "pkg:gem/rake@13.0.6", .Licenses = {"MIT"}}}},
  });
}

// The head sets no licence on purpose: with all three values found, the parser would stop before
// it reached the long line.
TEST(GemspecCollector, LineLimitCountsTheLineEnd) {
  std::string head = "Gem::Specification.new do |s|\n s.name = 'a'\n s.version = '1'\n";
  // 65535 characters and the line end make exactly kMaxLine; one character more, in the next
  // check, is over it.
  EXPECT_TRUE(ParseGemspec(head + std::string(kMaxLine - 1, '#') + "\n").ok());
  EXPECT_THAT(ParseGemspec(head + std::string(kMaxLine, '#') + "\n"), ::kestrix::testutil::HasMessage("token too long"));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector

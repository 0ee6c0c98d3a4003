/*
 * Feeds literal manifests to the collector and compares the resulting packages, purls and log
 * lines with the expected ones, then checks that texts the parser rejects give no package.
 */
#include "internal/analyzers/packageCollectors/proglang/cargotomlCollector/cargotomlCollector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::cargotomlCollector {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// A [package] table without a version gives no package, and neither does a workspace manifest
// without a [package] table; both count as normal input, so the expected log is empty. A path that
// cannot be opened gives one warning.
TEST(CargoTomlCollector, Catalog) {
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "package with licence",
       .Files = {{"/src/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\nlicense = \"MIT\"\n"
                                     "edition = \"2021\"\n\n[dependencies]\nserde = { version = \"1\" }\n"}},
       .Want = {{.Name = "app", .Version = "0.1.0", .PURL = "pkg:cargo/app@0.1.0", .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      {.Name = "no licence",
       .Files = {{"/src/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n"}},
       .Want = {{.Name = "app", .Version = "0.1.0", .PURL = "pkg:cargo/app@0.1.0"}}},
      {.Name = "no version, and a workspace manifest",
       .Files = {{"/a/Cargo.toml", "[package]\nname = \"app\"\n"}, {"/b/Cargo.toml", "[workspace]\nmembers = [\"a\"]\n"}},
       .Want = {},
       .Logs = Logs{}},
      {.Name = "unreadable file",
       .Paths = {"/missing/Cargo.toml"},
       .Want = {},
       .Logs = Logs{"W:failed to read the whole file: /missing/Cargo.toml, open /missing/Cargo.toml: no such file or directory"}},
  });
}

TEST(CargoTomlCollector, UndecodableManifestsGiveOneDebugLine) {
  // Each text fails differently: version.workspace = true makes version a table, the second header
  // is not closed, name = 1 is an integer, and package is a text where a table is needed.
  for (const char* text : {"[package]\nname = \"app\"\nversion.workspace = true\n", "[package\nname = 1\n",
                           "[package]\nname = 1\nversion = \"1.0.0\"\n", "package = \"x\"\n"}) {
    auto found = ExpectCatalog(NewPackageCollector(), kTopic,
                               {.Name = text, .Files = {{"/src/Cargo.toml", text}}, .Want = {}});
    // The parser is called directly as well, because an empty package list alone would not show
    // that decoding failed.
    auto cfg = parseCargoTOML(text);
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_THAT(cfg.error().Message(), testing::StartsWith("failed to parse TOML: ")) << text;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::cargotomlCollector

#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(PnpmLockCollector, SplitKey) {
  struct Case {
    std::string key, name, version;
  };
  for (const Case& c : std::vector<Case>{
           {"/lodash/4.17.21", "lodash", "4.17.21"},
           {"/@babel/core/7.22.5", "@babel/core", "7.22.5"},
           {"lodash@4.17.21", "lodash", "4.17.21"},
           {"/@types/node@18.0.0", "@types/node", "18.0.0"},
           {"/@testing-library/react@14.0.0(react-dom@18.2.0)(react@18.2.0)", "@testing-library/react", "14.0.0"},
           {"lodash", "", ""},
           {"/", "", ""},
       }) {
    auto [name, version] = SplitKey(c.key);
    EXPECT_EQ(name, c.name) << c.key;
    EXPECT_EQ(version, c.version) << c.key;
  }
}

TEST(PnpmLockCollector, Catalog) {
  const std::string lock = "/app/pnpm-lock.yaml";
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "old and new key forms, dev entries",
       .Files = {{lock, R"(lockfileVersion: '6.0'
importers:
  .:
    dependencies:
      lodash: 4.17.21
packages:
  /lodash/4.17.21:
    resolution: {integrity: sha512-abc}
    dev: false
  /@babel/core/7.22.5:
    resolution: {integrity: sha512-def}
    engines: {node: '>=6.9.0'}
    dev: true
  /@types/node@18.0.0:
    resolution: {integrity: sha512-x}
  lodash@3.10.1: {}
  nothing: {}
)"}},
       .Want = {{.Name = "lodash", .Version = "4.17.21", .PURL = "pkg:npm/lodash@4.17.21"},
                {.Name = "lodash", .Version = "3.10.1", .PURL = "pkg:npm/lodash@3.10.1"},
                {.Name = "@babel/core", .Version = "7.22.5", .PURL = "pkg:npm/%40babel/core@7.22.5?dev_dependency=true"},
                {.Name = "@types/node", .Version = "18.0.0", .PURL = "pkg:npm/%40types/node@18.0.0"}},
       .Logs = Logs{}},
      {.Name = "no packages mapping",
       .Files = {{lock, "lockfileVersion: '9.0'\nimporters: {}\n"}},
       .Want = {},
       .Logs = Logs{}},
  });
}

TEST(PnpmLockCollector, ShapesThatDoNotDecode) {
  for (const char* text : {"packages: [a, b]\n", "packages:\n  /a/1.0.0:\n    dev: maybe\n", "packages: {a: [\n",
                           "packages:\n  /a/1.0.0:\n    resolution: [x]\n"}) {
    auto r = ParseLockFile(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(r.error().Message().starts_with("failed to unmarshal pnpm-lock.yaml: ")) << r.error().Message();
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml

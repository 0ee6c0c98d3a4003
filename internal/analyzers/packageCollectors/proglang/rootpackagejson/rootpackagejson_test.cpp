/*
 * Checks which version texts count as exact, then runs whole package.json files through the
 * collector and compares packages and log lines. The first test calls IsResolvedVersion directly;
 * the second shows its effect on package URLs and properties.
 */
#include "internal/analyzers/packageCollectors/proglang/rootpackagejson/rootpackagejson.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::rootpackagejson {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;
// The property under which an expected package carries its range as written, since its Version
// stays empty.
const std::string kUnresolved = properties::Prefixed("unresolved_version");

TEST(RootPackageJSONCollector, ResolvedVersions) {
  // Leading zeros pass in the three main numbers, as in "01.2.3", and so does the largest unsigned
  // 64-bit number.
  for (const char* v : {"4.17.21", "v4.17.21", "01.2.3", "1.0.0-alpha.1", "1.0.0-0", "1.0.0-x-y.0a",
                        "1.0.0+build.7", "1.0.0-rc.1+sha.5", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(IsResolvedVersion(v)) << v;
  }
  // A bare major or major.minor ("10", "4.17") is a range to npm.
  for (const char* v : {"10", "4.17", "4", "1.0-beta", "^4.17.21", "~1.0.0", ">=1.0.0", "1.x", "*", "latest", "", " 1.0.0", "1.0.0 ", "1.0.0.0",
                        "1.0.0-01", "1.0.0-", "1.0.0+", "1..0", "18446744073709551616.0.0", "file:../x",
                        "git+https://x/y.git", "workspace:*", "npm:lodash@4", "1.0.0-a..b", "V1.0.0"}) {
    // The list includes that number plus one, a numeric pre-release with a leading zero, empty
    // parts, outer spaces and a capital "V".
    EXPECT_FALSE(IsResolvedVersion(v)) << v;
  }
}

TEST(RootPackageJSONCollector, Catalog) {
  const std::string pj = "/app/package.json";
  // In the first case left-pad stands in both maps and comes out once, with the development
  // entry's "1.3.0". A manifest without either map is valid and logs nothing, while a numeric
  // version fails the whole manifest with a warning.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "ranges, exact versions and development dependencies",
       .Files = {{pj, R"({"name":"app","dependencies":{"lodash":"^4.17.21","@babel/core":"7.22.5","left-pad":"v1.3.0"},
                        "devDependencies":{"jest":"~29.0.0","left-pad":"1.3.0","mocha":"10"}})"}},
       .Want = {{.Name = "lodash", .PURL = "pkg:npm/lodash?unresolved=true", .Properties = {{kUnresolved, "^4.17.21"}}},
                {.Name = "@babel/core", .Version = "7.22.5", .PURL = "pkg:npm/%40babel/core@7.22.5"},
                {.Name = "mocha", .PURL = "pkg:npm/mocha?dev_dependency=true&unresolved=true",
                 .Properties = {{kUnresolved, "10"}}},
                {.Name = "jest",
                 .PURL = "pkg:npm/jest?dev_dependency=true&unresolved=true",
                 .Properties = {{kUnresolved, "~29.0.0"}}},
                {.Name = "left-pad", .Version = "1.3.0", .PURL = "pkg:npm/left-pad@1.3.0?dev_dependency=true"}},
       .Logs = Logs{}},
      {.Name = "neither map", .Files = {{pj, R"({"name":"app"})"}}, .Want = {}, .Logs = Logs{}},
      {.Name = "a version that is not a text",
       .Files = {{pj, R"({"dependencies":{"a":1}})"}},
       .Want = {},
       .Logs = Logs{"W:failed to parse " + pj +
                    ": field dependencies: key a: cannot unmarshal number into a value of type string"}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::rootpackagejson

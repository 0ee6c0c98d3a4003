/*
 * Checks the shared Go version and package-URL rules through tables of inputs and expected
 * results. Pseudo-versions are put together from one fixed time stamp and hash, so that a row
 * shows only the part that differs. Further tests cover strict validity, lenient ordering against
 * 1.17 and the unescaping of module-cache paths.
 */
#include "internal/analyzers/packageCollectors/proglang/gopurlhelper/gopurlhelper.h"

#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper {
namespace {

// Fourteen digits, the length the pseudo-version pattern asks for; one digit fewer is a row of its
// own below.
constexpr const char* kStamp = "20230101120000";
constexpr const char* kHash = "0123456789ab";

// The prefix brings its own separator, "-" or ".", so pseudo("v0.17.1-0.") gives
// "v0.17.1-0.20230101120000-0123456789ab".
std::string pseudo(const std::string& prefix, const std::string& suffix = "") {
  return prefix + kStamp + "-" + kHash + suffix;
}

TEST(GoPurlHelper, UnresolvedPseudoVersions) {
  struct {
    std::string version;
    bool unresolved;
  } cases[] = {
      {pseudo("v0.0.0-"), true},                     // no earlier tag
      {pseudo("v2.0.0-", "+incompatible"), true},    // no tag, yet build metadata
      {pseudo("v0.17.1-0."), false},                 // base v0.17.0
      {pseudo("v0.17.0-0."), true},                  // base would be v0.16.-1
      {pseudo("v1.2.3-pre.0."), false},              // base v1.2.3-pre
      {pseudo("v1.2.4-0.", "+incompatible"), false}, // base v1.2.3+incompatible
      {"v1.2.3", false},
      {"(devel)", false},
      {"", false},
      {"v0.0.0-2023010112000-0123456789ab", false},  // thirteen-digit stamp: no pseudo-version
      {"v0.0.0-" + std::string(kStamp) + "-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnresolvedPseudoVersion(c.version), c.unresolved) << c.version;
}

// An unresolved pseudo-version leaves the URL without "@"; one with a base keeps its version in
// full.
TEST(GoPurlHelper, PackageURLs) {
  struct {
    std::string path, version, want;
  } cases[] = {
      {"corp/tools/cli", "v1.8.0", "pkg:golang/corp/tools/cli@v1.8.0"},
      {"corp/tools/cli", pseudo("v0.0.0-"), "pkg:golang/corp/tools/cli"},
      {"corp/tools/cli", pseudo("v0.17.1-0."), "pkg:golang/corp/tools/cli@" + pseudo("v0.17.1-0.")},
      {"tool", "v1.0.0", "pkg:golang/tool@v1.0.0"},
      {"github.com/a/b", "(devel)", "pkg:golang/github.com/a/b@%28devel%29"},
  };
  for (const auto& c : cases) {
    auto purl = CreateGoPackagePurl(c.path, c.version);
    EXPECT_EQ(purl->String(), c.want) << c.path << " " << c.version;
    EXPECT_TRUE(purl->Qualifiers.empty());
  }
  // A path without "/" is all name, so the namespace stays empty.
  EXPECT_EQ(CreateGoPackagePurl("tool", "v1").get()->Namespace, "");
}

TEST(GoPurlHelper, SemverValidity) {
  for (const char* ok : {"v1", "v1.2", "v1.2.3", "v1.2.3-rc.1", "v1.2.3+meta", "v0.0.0-0.a-b"}) {
    EXPECT_TRUE(IsValidSemver(ok)) << ok;
  }
  // Among these, "v1.2-pre" fails because a pre-release needs all three numbers, and "v1.2.3-01"
  // because of the leading zero in a numeric identifier.
  for (const char* bad : {"1.2.3", "v01.2.3", "v1.2-pre", "v1.2.3-01", "v1.2.3-", "v1..3", "v1.2.3+"}) {
    EXPECT_FALSE(IsValidSemver(bad)) << bad;
  }
}

TEST(GoPurlHelper, LenientVersionOrder) {
  // Text that does not parse gives false as well, so the last two checks ask the parser directly.
  auto below117 = [](const char* text) {
    auto v = ParseLenientVersion(text);
    return v && Less(*v, LenientVersion{1, 17, 0, ""});
  };
  EXPECT_TRUE(below117("1.16"));
  EXPECT_TRUE(below117(" v1.16.15 "));
  EXPECT_TRUE(below117("1.17.0-rc1"));
  EXPECT_FALSE(below117("1.17"));
  EXPECT_FALSE(below117("1.021"));  // leading zeros dropped: 1.21
  EXPECT_FALSE(ParseLenientVersion("1.21rc1").has_value());
  EXPECT_FALSE(ParseLenientVersion("").has_value());
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper

namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper {
namespace {

// A "!" is dropped only when a lower-case letter follows it; the other rows come back unchanged or
// keep the "!" that escapes nothing.
TEST(GoPurlHelper, UnescapeModulePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"corp/!acme!tools/cli", "corp/AcmeTools/cli"},
      {"github.com/!burnt!sushi/toml", "github.com/BurntSushi/toml"},
      {"a/!", "a/!"},        // last
      {"a/!1b", "a/!1b"},    // not before a letter
      {"a/!!b", "a/!B"},     // the second one escapes
      {"a/!B", "a/!B"},      // already upper case
      {"plain/path", "plain/path"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(UnescapeModulePath(in), want) << in;
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper

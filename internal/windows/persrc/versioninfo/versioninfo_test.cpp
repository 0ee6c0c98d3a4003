/*
 * Checks ParseVersionInfo and the version formatting against blocks that BuildVersionInfo makes
 * from a VersionSpec. Some tests alter or cut the built bytes afterwards to reach the error paths.
 * Exact messages are compared, so they also pin the context that each parsing level puts in front
 * of an error.
 */
#include "internal/windows/persrc/versioninfo/versioninfo.h"

#include <gtest/gtest.h>

#include "internal/windows/windowstest/pewriter.h"

namespace kestrix::windows::persrc::versioninfo {
namespace {

using namespace windowstest;

// The file and product versions differ, so mixing them up shows. The table key is lower-case and
// one value is empty, to exercise key folding and zero-length values.
VersionSpec WithStrings() {
  VersionSpec s;
  s.file = {1, 2, 3, 4};
  s.product = {10, 0, 19044, 1};
  s.tables = {{"040904b0", {{"CompanyName", "Example Corp"}, {"ProductVersion", "10.0.19044.1"}, {"X", ""}}}};
  return s;
}

// Overwrites two existing bytes in little-endian order; at + 1 must lie inside b.
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

TEST(VersionInfo, FixedInfoAndStrings) {
  {
    VersionSpec spec = WithStrings();
    // The result owns its strings, so the temporary block may end with this statement.
    auto vi = ParseVersionInfo(BuildVersionInfo(spec));
    ASSERT_TRUE(vi.ok()) << vi.error().Message();
    EXPECT_EQ(vi->FixedFileInfo.GetProductVersion(), "10.0.19044.1");
    EXPECT_EQ(vi->FixedFileInfo.GetFileVersion(), "1.2.3.4");
    ASSERT_EQ(vi->StringFileInfo.size(), 1u);  // VarFileInfo is skipped
    const auto& t = vi->StringFileInfo.at("040904B0");
    EXPECT_EQ(t.at("CompanyName"), "Example Corp");
    EXPECT_EQ(t.at("ProductVersion"), "10.0.19044.1");
    EXPECT_EQ(t.at("X"), "");
  }
}

TEST(VersionInfo, VersionFormatting) {
  FixedFileInfo f;
  f.ProductVersionMS = (10u << 16) | 0;
  f.ProductVersionLS = (19044u << 16) | 1;
  // All bits set shows that each half is printed unsigned, as 65535 and not -1.
  f.FileVersionMS = 0xFFFFFFFFu;
  EXPECT_EQ(f.GetProductVersion(), "10.0.19044.1");
  EXPECT_EQ(f.GetFileVersion(), "65535.65535.0.0");
}

TEST(VersionInfo, RepeatedTablesAndNamesReplaceEarlierOnes) {
  VersionSpec spec;
  // Two cases in one spec: a name repeated within a table, and two keys that differ only in case.
  spec.tables = {{"040904b0", {{"A", "1"}, {"A", "2"}}}, {"040904B0", {{"B", "3"}}}};
  auto vi = ParseVersionInfo(BuildVersionInfo(spec));
  ASSERT_TRUE(vi.ok()) << vi.error().Message();
  EXPECT_EQ(vi->StringFileInfo.at("040904B0"), (std::map<std::string, std::string>{{"B", "3"}}));
  // Without the second table the first one survives, which shows that the last value of A wins.
  spec.tables.pop_back();
  vi = ParseVersionInfo(BuildVersionInfo(spec));
  EXPECT_EQ(vi->StringFileInfo.at("040904B0").at("A"), "2");
}

TEST(VersionInfo, Failures) {
  VersionSpec noFixed;
  // The parser then takes the bytes that follow as fixed information, so the failure is a bad
  // signature. Its value depends on those bytes, hence the comparison of the prefix only.
  noFixed.fixedInfo = false;
  auto vi = ParseVersionInfo(BuildVersionInfo(noFixed));
  ASSERT_FALSE(vi.ok());
  EXPECT_TRUE(vi.error().Message().starts_with("failed to parse VS_FIXEDFILEINFO: invalid signature: 0x"))
      << vi.error().Message();

  VersionSpec badSig;
  badSig.signature = 0xABCDEF01;
  EXPECT_EQ(ParseVersionInfo(BuildVersionInfo(badSig)).error().Message(),
            "failed to parse VS_FIXEDFILEINFO: invalid signature: 0xABCDEF01");

  std::string wrongKey = BuildVersionInfo(VersionSpec{});
  // The key follows three 16-bit header fields, so it starts at byte 6.
  wrongKey[6] = 'X';  // first key character
  EXPECT_EQ(ParseVersionInfo(wrongKey).error().Message(), "invalid version info key: XS_VERSION_INFO");

  EXPECT_EQ(ParseVersionInfo("").error().Message(),
            "failed to read header for VS_VERSIONINFO: failed to read version info header: EOF");
  // The root header and key take 40 bytes, which leaves 20 of the 52 that the fixed information
  // needs.
  std::string shortBlock = BuildVersionInfo(VersionSpec{}).substr(0, 60);
  EXPECT_EQ(ParseVersionInfo(shortBlock).error().Message(),
            "failed to parse VS_FIXEDFILEINFO: failed to read VS_FIXEDFILEINFO: unexpected EOF");
}

TEST(VersionInfo, ChildShorterThanItsHeaderAndKey) {
  VersionSpec spec = WithStrings();
  spec.varFileInfo = false;
  std::string b = BuildVersionInfo(spec);
  // The child after the root header (40 bytes) and the fixed info (52).
  const std::size_t child = 92;
  // Makes sure the child really starts at 92 before its length is overwritten.
  ASSERT_EQ(b.substr(child + 6, 2), std::string("S\0", 2));
  // A Length of 6 covers only the header, while 36 bytes are consumed by then: 6 - 36 = -30.
  Put16(b, child, 6);
  auto vi = ParseVersionInfo(b);
  ASSERT_FALSE(vi.ok());
  // Header (6) and key "StringFileInfo" with its zero unit (30), aligned: 36.
  EXPECT_EQ(vi.error().Message(),
            "failed to parse Children structs: failed to read value of StringFileInfo or VarFileInfo: size of value is "
            "invalid: -30");
}

TEST(VersionInfo, TruncatedInputsNeverReadPastTheEnd) {
  std::string b = BuildVersionInfo(WithStrings());
  // Cuts the block at every length from empty to one byte short, so each kind of read meets the
  // end of the data.
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto vi = ParseVersionInfo(b.substr(0, n));
    (void)vi;  // any outcome but a crash
  }
  SUCCEED();
}

}  // namespace
}  // namespace kestrix::windows::persrc::versioninfo

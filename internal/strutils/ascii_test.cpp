/*
 * Checks trimming, case change and case-insensitive comparison with tables, mostly at the edges:
 * empty and all-blank text, bytes of 0x80 and above, and characters next to the letter ranges.
 */
#include "internal/strutils/ascii.h"

#include <gtest/gtest.h>

namespace kestrix::strutils {
namespace {

TEST(StrutilsAscii, TrimTable) {
  struct Case {
    std::string in, both, left, right;
  };
  // The row with NUL bytes gives its length explicitly, since a string built from the bare literal
  // would end at the first NUL.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n\v\f\r", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {"\r\nx\r\n", "x", "x\r\n", "\r\nx"},
      // NUL, NBSP (UTF-8) and other bytes are not blank.
      {std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
      {"\x85y ", "\x85y", "\x85y ", "\x85y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both) << c.in;
    EXPECT_EQ(TrimLeft(c.in), c.left) << c.in;
    EXPECT_EQ(TrimRight(c.in), c.right) << c.in;
  }
  for (char c : kBlanks) EXPECT_TRUE(IsBlank(c));
  EXPECT_EQ(kBlanks.size(), 6u);
}

TEST(StrutilsAscii, CaseOnlyTouchesAsciiLetters) {
  EXPECT_EQ(ToLower("AbC-Z@[`{ÄÖ"), "abc-z@[`{ÄÖ");
  EXPECT_EQ(ToUpper("aBc-z@[`{äö"), "ABC-Z@[`{äö");
  EXPECT_EQ(ToLower(std::string("\xC3\x84", 2)), "\xC3\x84");  // bytes >= 0x80 stay
  EXPECT_EQ(ToLower('Q'), 'q');
  EXPECT_EQ(ToUpper('\xe4'), '\xe4');
}

TEST(StrutilsAscii, FoldTable) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // "@" and "`" differ by 0x20, just like "A" and "a", and so do "[" and "{". A comparison that
  // merely ignored that bit would wrongly call them equal.
  const Case cases[] = {
      {"", "", true},          {"Debian", "dEBIAN", true}, {"abc", "abcd", false},
      {"@", "`", false},       {"[", "{", false},          {"Ä", "ä", false},
      {"ID_LIKE", "id_like", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  EXPECT_TRUE(HasPrefixFold("PRETTY_NAME=x", "pretty_"));
  EXPECT_FALSE(HasPrefixFold("PR", "pretty"));
  EXPECT_TRUE(HasSuffixFold("Setup.EXE", ".exe"));
  // The text is shorter than the suffix, so it must fail on length.
  EXPECT_FALSE(HasSuffixFold("exe", ".exe"));
}

}  // namespace
}  // namespace kestrix::strutils

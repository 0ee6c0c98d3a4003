/*
 * Checks string helpers against fixed inputs: the system drive letter and the paths built on it,
 * splitting at line ends, splitting from the right, and appending one code point as UTF-8. The
 * drive test changes the process environment and ends with the variable unset; the others run from
 * tables.
 */
#include "internal/strutils/strutils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrix::strutils {
namespace {

using ::testing::ElementsAre;
using V = std::vector<std::string>;

TEST(StrutilsSystemDrive, FromEnvironmentOrDefault) {
  ::unsetenv("SystemDrive");
  EXPECT_EQ(GetSystemDriverLetter(), "C:");
  ::setenv("SystemDrive", "", 1);
  // A variable that is set but empty must act like an unset one.
  EXPECT_EQ(GetSystemDriverLetter(), "C:");
  EXPECT_THAT(PrependSystemDriveLetterToPaths({"/Users/x"}), ElementsAre("C:/Users/x"));
  ::setenv("SystemDrive", "D:", 1);
  EXPECT_EQ(GetSystemDriverLetter(), "D:");
  // The second path lacks a leading slash and has a doubled and a trailing one, so it covers both
  // joining and tidying.
  EXPECT_THAT(PrependSystemDriveLetterToPaths({"/Program Files", "Windows//x/"}),
              ElementsAre("D:/Program Files", "D:/Windows/x"));
  ::unsetenv("SystemDrive");
}

TEST(StrutilsSplitWithNewLine, Table) {
  struct Case { std::string in; V want; };
  // A final newline yields a last empty piece, and a carriage return is dropped only right before
  // a newline.
  for (const auto& c : std::vector<Case>{{"a\r\nb\n", {"a", "b", ""}},
                                         {"", {""}},
                                         {"one", {"one"}},
                                         {"a\rb\n\n", {"a\rb", "", ""}},
                                         {"\r\n", {"", ""}}}) {
    EXPECT_EQ(SplitWithNewLine(c.in), c.want) << c.in;
  }
}

TEST(StrutilsSplitFromEnd, Table) {
  struct Case { std::string text, sep; int count; V want; };
  // The count caps the pieces, with cuts taken from the right; zero or less means no cap.
  for (const auto& c : std::vector<Case>{{"a/b/c/d", "/", 2, {"a/b/c", "d"}},
                                         {"a/b/c/d", "/", 3, {"a/b", "c", "d"}},
                                         {"a/b/c/d", "/", 1, {"a/b/c/d"}},
                                         {"a/b/c/d", "/", 0, {"a", "b", "c", "d"}},
                                         {"a/b/c/d", "/", -1, {"a", "b", "c", "d"}},
                                         {"a/b", "/", 5, {"a", "b"}},
                                         {"a::b::c", "::", 2, {"a::b", "c"}},
                                         {"", "/", 2, {""}}}) {
    EXPECT_EQ(SplitFromEnd(c.text, c.sep, c.count), c.want) << c.text << " " << c.count;
  }
}

TEST(AppendUTF8, EncodingBoundariesAndInvalidCodePoints) {
  struct {
    char32_t in;
    std::string want;
  } cases[] = {
      {0x41, "A"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the bytes are appended. Surrogates and values above 0x10FFFF
    // come out as U+FFFD.
    std::string out = "x";
    AppendUTF8(out, c.in);
    EXPECT_EQ(out, "x" + c.want) << static_cast<unsigned>(c.in);
  }
}

}  // namespace
}  // namespace kestrix::strutils

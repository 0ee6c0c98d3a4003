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
  EXPECT_EQ(GetSystemDriverLetter(), "C:");
  EXPECT_THAT(PrependSystemDriveLetterToPaths({"/Users/x"}), ElementsAre("C:/Users/x"));
  ::setenv("SystemDrive", "D:", 1);
  EXPECT_EQ(GetSystemDriverLetter(), "D:");
  EXPECT_THAT(PrependSystemDriveLetterToPaths({"/Program Files", "Windows//x/"}),
              ElementsAre("D:/Program Files", "D:/Windows/x"));
  ::unsetenv("SystemDrive");
}

TEST(StrutilsSplitWithNewLine, Table) {
  struct Case { std::string in; V want; };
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

}  // namespace
}  // namespace kestrix::strutils

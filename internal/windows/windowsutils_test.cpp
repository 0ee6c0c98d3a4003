/*
 * Pins the exact output of the text and path helpers, largely through tables of inputs and
 * expected results in which a failure prints its case. Byte strings are written as hex escapes or
 * built from integers, so that zero bytes and invalid sequences reach the helpers intact. Two
 * small Readers, one over a string and one that fails at once, drive the reading of UTF-16 text.
 */
#include "internal/windows/windowsutils.h"

#include <gtest/gtest.h>

#include "internal/windows/bytes.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::windows {
namespace {

// A literal turned into a std::string would end at its first zero byte, which many of these inputs
// contain.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(ConvertUTF16LEToString, Cases) {
  struct Case {
    const char* name;
    std::string in;
    // Some literals are split before "A" because a hex escape takes in every hex digit after it,
    // and A is one.
    std::string want;
  } cases[] = {
      {"cut at zero pair", Bytes({'A', 0, 'B', 0, 0, 0, 'C', 0}), "AB"},
      {"odd trailing byte", Bytes({'A', 0, 'B'}), "A\xEF\xBF\xBD"},
      {"odd byte after cut is dropped", Bytes({'A', 0, 0, 0, 'B'}), "A"},
      {"byte-order mark kept", Bytes({0xFF, 0xFE, 'A', 0}), "\xEF\xBB\xBF" "A"},
      {"leading zero pair", Bytes({0, 0, 'A', 0}), ""},
      {"empty", "", ""},
      {"zero byte inside a unit is not a terminator", Bytes({0, 0x30, 'A', 0}), "\xE3\x80\x80" "A"},
      {"surrogate pair", Bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", Bytes({0x3D, 0xD8, 'A', 0}), "\xEF\xBF\xBD" "A"},
      {"unpaired low surrogate", Bytes({0x00, 0xDE}), "\xEF\xBF\xBD"},
      {"latin", Bytes({0xE9, 0}), "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto got = ConvertUTF16LEToString(c.in);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(StringToUTF16LEBytes, EncodesUnitsLittleEndian) {
  EXPECT_EQ(StringToUTF16LEBytes("AB"), Bytes({'A', 0, 'B', 0}));
  EXPECT_EQ(StringToUTF16LEBytes(""), "");
  // Above U+FFFF: a surrogate pair, four bytes.
  EXPECT_EQ(StringToUTF16LEBytes("\xF0\x9F\x98\x80"), Bytes({0x3D, 0xD8, 0x00, 0xDE}));
  // The round trip covers characters of one, two and three UTF-8 bytes, each a single UTF-16 unit.
  auto back = ConvertUTF16LEToString(StringToUTF16LEBytes("h\xC3\xA9llo \xE2\x82\xAC"));
  EXPECT_EQ(*back, "h\xC3\xA9llo \xE2\x82\xAC");
}

class StringReader : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // pos_ never passes the size, so the subtraction cannot wrap; at the end k is 0, which
    // ReadUTF16LEFromReader takes as the end of input.
    std::size_t k = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  std::size_t pos_ = 0;
  std::string s_;
};

TEST(ReadUTF16LEFromReader, StopsAtZeroPairAndConsumesIt) {
  StringReader r(Bytes({'K', 0, 'e', 0, 0, 0, 'X', 0}));
  auto got = ReadUTF16LEFromReader(r);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, Bytes({'K', 0, 'e', 0}));
  // Two units of text and the zero unit make 6 bytes; the "X" stays unread for the next call.
  EXPECT_EQ(r.pos_, 6u);
}

TEST(ReadUTF16LEFromReader, EndWithoutTerminatorGivesAllBytes) {
  StringReader r(Bytes({'K', 0, 'e', 0}));
  auto got = ReadUTF16LEFromReader(r);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, Bytes({'K', 0, 'e', 0}));
  StringReader odd(Bytes({'K', 0, 'e'}));
  EXPECT_EQ(*ReadUTF16LEFromReader(odd), Bytes({'K', 0, 'e', 0}));
}

class FailingReader : public Reader {
 public:
  Result<std::size_t> Read(char*, std::size_t) override { return Error::New("boom"); }
};

TEST(ReadUTF16LEFromReader, ReadErrorIsReturned) {
  FailingReader r;
  auto got = ReadUTF16LEFromReader(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "boom");
}

// Cleaning comes before the prefix test, which is why "/a/../Files/b" is rewritten and
// "/Files/../etc" is not. The match is case-sensitive and needs the leading slash.
TEST(ReplacePrefixFilesWithDriveLetterC, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/Files/Windows/System32/a.dll", "C:/Windows/System32/a.dll"},
      {"/Files", "C:"},
      {"/Files/", "C:"},
      {"/Files//Windows/./x", "C:/Windows/x"},
      {"Files/a", "Files/a"},
      {"/FilesX/a", "/FilesX/a"},
      {"/Files/../etc", "/etc"},
      {"/a/../Files/b", "C:/b"},
      {"/files/a", "/files/a"},
      {"", "."},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplacePrefixFilesWithDriveLetterC(c.in), c.want) << c.in;
}

TEST(ToWindowsPath, ReplacesEverySlash) {
  EXPECT_EQ(ToWindowsPath("C:/Windows/System32/a.dll"), "C:\\Windows\\System32\\a.dll");
  EXPECT_EQ(ToWindowsPath("a\\b/c"), "a\\b\\c");
}

TEST(CleanPath, Cases) {
  // A ".." that climbs above a relative start is kept; above the root it is dropped.
  EXPECT_EQ(CleanPath("a/b/../../.."), "..");
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("./"), ".");
  EXPECT_EQ(CleanPath("a//b/"), "a/b");
}

TEST(HiveFileNames, Tables) {
  EXPECT_EQ(HiveFileNames(), (std::set<std::string>{"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT", "DEFAULTUSER"}));
  EXPECT_EQ(DeltaHiveFileNames(),
            (std::set<std::string>{"SYSTEM_DELTA", "SOFTWARE_DELTA", "SAM_DELTA", "SECURITY_DELTA", "DEFAULT_DELTA",
                                   "DEFAULTUSER_DELTA"}));
}

TEST(ToUpper, SimpleCaseMapping) {
  EXPECT_EQ(ToUpper("040904b0"), "040904B0");
  // Beyond ASCII these results need one of the two UTF-8 locales that UnicodeLocale tries.
  EXPECT_EQ(ToUpper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
  EXPECT_EQ(ToUpperRune(0x3B1), char32_t{0x391});
}

TEST(DecodeUTF8, InvalidBytesEachGiveReplacement) {
  // E9 announces three bytes but only two are left, so it is replaced alone and "z" is still read.
  EXPECT_EQ(DecodeUTF8("a\xE9z"), (std::u32string{U'a', 0xFFFD, U'z'}));
  EXPECT_EQ(DecodeUTF8("\xC3\xA9"), (std::u32string{0xE9}));
}

}  // namespace
}  // namespace kestrix::windows

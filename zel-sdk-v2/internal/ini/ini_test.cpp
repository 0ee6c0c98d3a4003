/*
 * Pins down, row by row, what the configuration reader makes of a text, and how opening a file can
 * fail. The dialect tests feed strings to ParseText and compare dump's flat rendering of the
 * resulting Sections with the expected text, so sections, values and sub-properties are checked in
 * one string comparison. The file tests go through OpenFile with real paths, because size caps,
 * file types and unclosed headers are reported there as errors.
 */
#include "zel-sdk-v2/internal/ini/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zel::internal::ini {
namespace {

// One line per section and key: "[name]", "key=value", "key.sub=value".
std::string dump(const Sections& ss) {
  std::string out;
  for (const auto& name : ss.List()) {
    auto [s, ok] = ss.GetSection(name);
    out += "[" + name + "]\n";
    for (const auto& k : s.List()) {
      out += k + "=" + s.String(k) + "\n";
      if (auto m = s.Map(k)) {
        for (const auto& [sk, sv] : *m) out += k + "." + sk + "=" + sv + "\n";
      }
    }
  }
  return out;
}

// The expected text follows the order of the List calls, which is sorted and not the order of the
// input: k written before j is still expected as j, then k.
struct Case {
  const char* name;
  std::string text;
  std::string want;
};

TEST(Dialect, Lines) {
  // The meaning of an indented line depends on the property before it. After an empty value, "key
  // = value" becomes a sub-property and a line without a separator is dropped. After a non-empty
  // value, "key = value" is a property of its own, while other text is appended with a line feed,
  // its "# x" included. Carriage returns show the same split: "c = x" loses its own, but the
  // continuation "y" keeps it, so c ends as x, line feed, y, carriage return.
  const Case cases[] = {
      {"empty file", "", ""},
      {"comments and blank lines only", "# one\n  ; two\n\n \t \n", ""},
      {"property before the first header is dropped", "k=v\n[a]\nx=1\n", "[a]\nx=1\n"},
      {"empty brackets keep no properties", "[]\nk=v\n", "[]\n"},
      {"header with blanks and a comment", "[ profile   dev ] ; note\nk=v\n", "[profile dev]\nk=v\n"},
      {"blanks inside a name are kept", "[profile a  b]\n", "[profile a  b]\n"},
      {"letter case makes two sections", "[Default]\nk=1\n[default]\nk=2\n", "[Default]\nk=1\n[default]\nk=2\n"},
      {"indented header is a header", "[a]\n  [b]\nk=v\n", "[a]\n[b]\nk=v\n"},
      {"comment cut makes no header", "[a]\n[a#b]\nk=v\n", "[a]\nk=v\n"},
      {"key lower-cased, value keeps case", "[a]\nRegion=Here\n", "[a]\nregion=Here\n"},
      {"colon before equals", "[a]\na:b=c\n", "[a]\na=b=c\n"},
      {"equals before colon", "[a]\na=b:c\n", "[a]\na=b:c\n"},
      {"empty key", "[a]\n=v\n", "[a]\n=v\n"},
      {"comment needs a blank", "[a]\nk = v # note\nj = v#note\n", "[a]\nj=v#note\nk=v\n"},
      {"quotes do not protect a comment", "[a]\nk = 'v # w'\n", "[a]\nk='v\n"},
      {"double quotes removed", "[a]\nk = \"v w\"\n", "[a]\nk=v w\n"},
      {"mixed quotes kept", "[a]\nk = \"v'\n", "[a]\nk=\"v'\n"},
      {"two quotes become empty", "[a]\nk = \"\"\n", "[a]\nk=\n"},
      {"single quote character kept", "[a]\nk = '\n", "[a]\nk='\n"},
      {"sub-properties under an empty value", "[a]\nsvc =\n  endpoint_url = http://x\n  other\n", "[a]\nsvc=\nsvc.endpoint_url=http://x\n"},
      {"continuation joins with a line feed", "[a]\nk = first\n  second # x\n", "[a]\nk=first\nsecond # x\n"},
      {"indented key after a value is a property", "[a]\nk = first\n  x = 1 # c\n  more\n", "[a]\nk=first\nx=1\nmore\n"},
      {"comment cut after unquoting", "[a]\nk = first\n  x = 'a' # c\n", "[a]\nk=first\nx='a'\n"},
      {"repeated key: later wins", "[a]\nk=1\nk=2\n", "[a]\nk=2\n"},
      {"repeated header continues the section", "[a]\nk=1\n[b]\n[a]\nj=2\n", "[a]\nj=2\nk=1\n[b]\n"},
      {"carriage returns", "[a]\r\nk = v\r\nm =\r\n  s = t\r\nc = x\r\n  y\r\n", "[a]\nc=x\ny\r\nk=v\nm=\nm.s=t\n"},
      {"byte-order mark hides the first header", "\xEF\xBB\xBF[a]\nk=v\n[b]\nj=1\n", "[b]\nj=1\n"},
      {"continuation without a property is dropped", "[a]\n  loose\nk=v\n", "[a]\nk=v\n"},
      {"unclassifiable line keeps state", "[a]\nk = v\nnonsense\n  more\n", "[a]\nk=v\nmore\n"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    EXPECT_EQ(dump(ParseText(c.text, "f")), c.want) << c.name;
  }
}

TEST(Dialect, RepeatedKeyNoticeAndSource) {
  Sections ss = ParseText("[a]\nk=1\nk=2\n", "/tmp/cfg");
  auto [s, ok] = ss.GetSection("a");
  ASSERT_TRUE(ok);
  // Two assignments give one notice, since only the second replaces something.
  ASSERT_EQ(s.Logs.size(), 1u);
  // Compared in full, including the blank and the line feed at the end, so any rewording of the
  // notice must be repeated here.
  EXPECT_EQ(s.Logs[0], "For profile: a, overriding k value, with a k value found in a duplicate profile defined later in the same file /tmp/cfg. \n");
  EXPECT_EQ(s.SourceFile.at("k"), "/tmp/cfg");
  EXPECT_EQ(s.Name, "a");
}

TEST(Dialect, Numbers) {
  // A leading 0 selects octal, so "010" is 8 while "08" fails on a digit that octal lacks. An
  // underscore may stand singly between digits: "1_000" passes, "1__0" and "_1" do not. The rows
  // with 19-digit numbers sit on the limits of the signed 64-bit range, and one past the maximum
  // is a failure, not a wrapped or clamped value.
  struct {
    const char* in;
    std::int64_t v;
    bool ok;
  } cases[] = {{"0x1F", 31, true}, {"010", 8, true}, {"0b101", 5, true}, {"1_000", 1000, true}, {"-5", -5, true},
               {"0o17", 15, true}, {"+7", 7, true},  {"0", 0, true},    {"5s", 0, false},     {"", 0, false},
               {"9223372036854775807", INT64_MAX, true}, {"9223372036854775808", 0, false},
               {"-9223372036854775808", INT64_MIN, true}, {"1__0", 0, false}, {"_1", 0, false}, {"0x", 0, false}, {"08", 0, false}};
  for (const auto& c : cases) {
    auto [v, ok] = ParseInt(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    // Checked for failures too, so a refused input must yield 0 and not a partly parsed number:
    // "5s" gives 0, not 5.
    EXPECT_EQ(v, c.v) << c.in;
  }
  Sections ss = ParseText("[a]\nt = TRUE\nf = False\ny = yes\n", "f");
  auto [s, _] = ss.GetSection("a");
  EXPECT_EQ(s.Get("t")->BoolValue(), std::make_pair(true, true));
  EXPECT_EQ(s.Get("f")->BoolValue(), std::make_pair(false, true));
  // Both "False" and "yes" give false as the value; only the second member of the pair tells a
  // real false from text that is no boolean.
  EXPECT_EQ(s.Get("y")->BoolValue(), std::make_pair(false, false));
  EXPECT_FALSE(s.Bool("missing"));
  EXPECT_FALSE(s.Int("missing").second);
}

TEST(Files, OpenErrors) {
  auto missing = OpenFile("/nonexistent/dir/config");
  ASSERT_FALSE(missing.ok());
  // The error type is part of the contract: UnableToReadFile marks a file that could not be
  // opened, and later failures must not carry it, as the directory and pipe checks below require.
  ASSERT_NE(missing.error().As<UnableToReadFile>(), nullptr);
  EXPECT_EQ(missing.error().Message().rfind("unable to read file: ", 0), 0u);

  // A directory can be opened read-only, so the refusal comes after the open and carries the "read
  // all: " prefix.
  auto dir = OpenFile(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().As<UnableToReadFile>(), nullptr);
  EXPECT_EQ(dir.error().Message().rfind("read all: ", 0), 0u);

  // The process id keeps test processes that run at the same time from sharing a file.
  auto tmp = std::filesystem::temp_directory_path() / ("ini-test-" + std::to_string(::getpid()));
  {
    // The inner block closes the stream, which flushes it, before OpenFile reads the file. The
    // content is 109 bytes: 4 for the header line, 4 for "k = ", 100 for the value and 1 for the
    // line feed, so a cap of 50 must refuse it.
    std::ofstream o(tmp);
    o << "[a]\nk = " << std::string(100, 'x') << "\n";
  }
  EXPECT_TRUE(OpenFile(tmp.string()).ok());
  auto big = OpenFile(tmp.string(), 50);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "read all: file is larger than 50 bytes");

  // A named pipe in the file's place is refused at once, not waited on.
  std::filesystem::remove(tmp);
  // mkfifo fails on a path that exists, hence the removal of the regular file first.
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
  auto fifo = OpenFile(tmp.string());
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().As<UnableToReadFile>(), nullptr);
  EXPECT_EQ(fifo.error().Message(), "read all: " + tmp.string() + " is a named pipe, not a regular file");
  std::filesystem::remove(tmp);
}

TEST(Files, AnUnclosedSectionHeaderNamesItsLine) {
  auto tmp = std::filesystem::temp_directory_path() / ("ini-header-" + std::to_string(::getpid()));
  std::ofstream(tmp) << "[default]\nregion = a\n\n[profile dev\nregion = b\n";
  auto r = OpenFile(tmp.string());
  // Removed before the assertions, so a failing one leaves no file behind; r already holds the
  // outcome.
  std::filesystem::remove(tmp);
  ASSERT_FALSE(r.ok());
  // Blank lines count: the header is the third line with text but the fourth of the file.
  EXPECT_EQ(r.error().Message(), "line 4: the section header \"[profile dev\" is not closed with \"]\"");
  // Still read leniently where the text is given whole, and a cut comment
  // that leaves no closing bracket is no header at all.
  EXPECT_TRUE(ParseText("[profile dev\n", "f").List().empty());
  EXPECT_FALSE(ParseText("[a#b]\nk = v\n", "f").HasSection("a"));
}

}  // namespace
}  // namespace zel::internal::ini

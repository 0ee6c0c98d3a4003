// Our reader and Debian's hivex tools must agree on the hives our test
// writer produces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/windows/registry/regfparser/layeredregfparser.h"
#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/memfs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::windows::registry::regfparser {
namespace {

using namespace windowstest;

// The shell's exit status gives the answer: it is zero when command -v can resolve the name, and
// the output is thrown away. The name goes into the command unquoted, so pass a plain tool name.
bool HaveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Collects standard output until fread returns 0. A popen that fails gives an empty string, the
// same as a command that prints nothing, and the command's exit status is not passed on.
std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// A final newline adds no empty entry: "r1\nr2\n" gives {"r1", "r2"}. A last line without a
// newline is kept, because j then falls back to the end of the text.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('\n', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Paths and file names below are ours, so single quotes are safe here.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// The same bytes go to a real file for the tools and into MemFS for our parser, so any difference
// comes from the reading side.
TEST(Hivex, AgreesOnGeneratedHive) {
  if (!HaveTool("hivexget") || !HaveTool("hivexsh")) GTEST_SKIP() << "hivexget/hivexsh (Debian libhivex-bin) not installed";
  // 9000 ASCII characters take 18000 bytes in UTF-16, which is more than kBigDataSegmentSize
  // (16344).
  std::string bigText(9000, 'x');
  // The cycling alphabet makes misplaced bytes visible. A second segment would start at character
  // 8172, which is 'i' because 8172 % 26 is 8.
  for (std::size_t i = 0; i < bigText.size(); ++i) bigText[i] = static_cast<char>('a' + i % 26);
  HiveKey ri = K("Index Root", {}, {K("r1"), K("r2"), K("r3"), K("r4"), K("r5")});
  ri.indexRoot = {ListKind::LF, ListKind::LH, ListKind::LI};
  // The euro sign in the value name has no Latin-1 form, unlike the umlauts in the key name.
  HiveKey uni = K("Umlaut \xC3\xA4\xC3\xB6", {SZ("Wert \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F")});
  HiveKey wide = K("wide", {Dword("n", 5)});
  wide.utf16Name = true;
  HiveKey root = K("ROOT", {SZ("top", "hello")},
                   {K("Fast", {Dword("d", 42), Qword("q", 1ull << 40), SZ("big", bigText), ExpandSZ("e", "%SystemRoot%\\x")},
                      {K("x1"), K("x2"), wide}, ListKind::LF),
                    K("Plain", {SZ("s", "plain")}, {K("y1"), K("y2")}, ListKind::LI), ri, uni,
                    K("Hash", {}, {K("Microsoft", {SZ("ProductName", "Windows 10 Pro"), Dword("UBR", 1)})})});
  BuiltHive hive = BuildHive(Spec(root));

  // The process id keeps test processes that run at the same time from sharing a file.
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("kx-hivex-" + std::to_string(getpid()) + ".hive");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before a tool reads it.
  std::ofstream(file, std::ios::binary) << hive.bytes;
  auto fs = std::make_shared<MemFS>();
  fs->Add("/h", hive.bytes);
  auto parser = newSingleRegistryFileParser(fs, "/h");
  ASSERT_TRUE(parser.ok()) << parser.error().Message();

  const std::vector<std::string> keys = {"", "Fast", "Plain", "Index Root", "Umlaut \xC3\xA4\xC3\xB6", "Hash",
                                         "Hash\\Microsoft", "Fast\\wide"};
  for (const auto& path : keys) {
    // The first component is dropped when the path is split, so an empty path opens the root and
    // HKLM works as well as SOFTWARE further down.
    auto k = parser->OpenKey("SOFTWARE\\" + path);
    ASSERT_TRUE(k.ok()) << path << ": " << k.error().Message();
    auto ours = k->GetAllSubKeyNames();
    ASSERT_THAT(ours, IsOk());
    // Sends hivexsh two lines, a cd to the key and an ls. printf expands \n in its format but
    // leaves the %s argument alone, so the backslashes of the path survive.
    std::vector<std::string> theirs = Lines(Capture("printf '%s\\nls\\n' " + Q("cd \\" + path) + " | hivexsh " + Q(file.string())));
    std::vector<std::string> mine = *ours;
    // Both sides are sorted because only the set of names has to agree, not the order of listing.
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(mine, theirs) << "subkeys of " << path;
    k->Close();
  }

  struct Val {
    std::string key, name;
    bool integer;
  } vals[] = {{"", "top", false},        {"Fast", "d", true},       {"Fast", "q", true},
              {"Fast", "big", false},    {"Fast", "e", false},      {"Plain", "s", false},
              {"Hash\\Microsoft", "ProductName", false},            {"Hash\\Microsoft", "UBR", true},
              {"Umlaut \xC3\xA4\xC3\xB6", "Wert \xE2\x82\xAC", false}, {"Fast\\wide", "n", true}};
  for (const auto& v : vals) {
    auto k = parser->OpenKey("HKLM\\" + v.key);
    ASSERT_TRUE(k.ok()) << v.key;
    // The root has an empty path here, but hivexget is given a single backslash for it.
    std::string theirs = Capture("hivexget " + Q(file.string()) + " " + Q(v.key.empty() ? "\\" : v.key) + " " + Q(v.name));
    if (v.integer) {
      auto mine = k->GetIntegerValue(v.name);
      ASSERT_TRUE(mine.ok()) << v.name << ": " << mine.error().Message();
      // The tool's output ends in a newline, so 42 is compared as "42\n".
      EXPECT_EQ(std::to_string(mine->Value) + "\n", theirs) << v.name;
    } else {
      auto mine = k->GetStringValue(v.name);
      ASSERT_TRUE(mine.ok()) << v.name << ": " << mine.error().Message();
      EXPECT_EQ(mine->Value + "\n", theirs) << v.name;
    }
    k->Close();
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser

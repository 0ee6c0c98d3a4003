/*
 * Checks the build-information reader at three levels: module text parsed alone, small ELF images
 * built byte by byte, and real Go executables compared with what the go tool prints. The error
 * tests separate bytes of no known format from an executable that merely lacks Go information. For
 * the comparison, both sides are reduced to the same set of items, so order and repeats do not
 * count.
 */
#include "internal/gobuildinfo/gobuildinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

#include "internal/testutil/files.h"
#include "internal/testutil/fixtures.h"
#include "internal/testutil/process.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::gobuildinfo {
namespace {

using ::testing::ElementsAre;

// A "=>" line belongs to the "dep" line before it, so example.com/a gets the replacement and
// example.com/b none. The cut-off last line would otherwise be a third dependency.
TEST(GoBuildInfo, ModuleText) {
  auto bi = ParseModInfo(
      "path\texample.com/app\n"
      "mod\texample.com/app\t(devel)\t\n"
      "dep\texample.com/a\tv1.2.3\n"
      "=>\t../a\t(devel)\t\n"
      "\n"
      "dep\texample.com/b\tv1.0.0\th1:x=\n"
      "build\t-compiler=gc\n"
      "build\t\"key with space\"=\"a\\tb\"\n"
      "build\tGOOS=linux\n"
      "dep\tcut/off\tv1.0.0");  // no line end: not part of the text
  ASSERT_TRUE(bi.ok()) << bi.error().Message();
  EXPECT_EQ(bi->Path, "example.com/app");
  EXPECT_EQ(bi->Main.Version, "(devel)");
  ASSERT_EQ(bi->Deps.size(), 2u);
  ASSERT_TRUE(bi->Deps[0].Replace);
  EXPECT_EQ(bi->Deps[0].Replace->Path, "../a");
  EXPECT_EQ(bi->Deps[0].Replace->Version, "(devel)");
  EXPECT_FALSE(bi->Deps[1].Replace);
  EXPECT_EQ(bi->Deps[1].Sum, "h1:x=");
  // The quoted value reaches the parser as a Go literal with a backslash and a t; unquoting makes
  // it a real tab. Unquoted keys and values are taken as they stand.
  EXPECT_THAT(bi->Settings, ElementsAre(BuildSetting{"-compiler", "gc"}, BuildSetting{"key with space", "a\tb"},
                                        BuildSetting{"GOOS", "linux"}));
}

TEST(GoBuildInfo, MalformedModuleText) {
  // One fault per text: too few columns, a replacement with no dependency before it, a replacement
  // with too few columns, a setting without "=", an empty key, and too many columns.
  for (const char* text : {"mod\tonly\n", "=>\ta\tv1\tsum\n", "dep\ta\tv1\n=>\tb\tv2\n", "build\tnovalue\n",
                           "build\t=x\n", "dep\ta\tb\tc\td\n"}) {
    EXPECT_THAT(ParseModInfo(text), ::kestrix::testutil::HasMessage(::testing::StartsWith("could not parse Go build info: line "))) << text;
  }
}

TEST(GoBuildInfo, NotGoExecutables) {
  auto read = [](std::string bytes) { return LoadBuildInfo(std::make_shared<BytesReaderAt>(std::move(bytes))); };
  EXPECT_TRUE(read("#!/bin/sh\necho hi\n").error().Is(ErrUnrecognizedFormat()));
  EXPECT_TRUE(read("").error().Is(ErrUnrecognizedFormat()));
  // The right first two bytes are not enough: a file cut off there counts as an unknown format,
  // not as an executable without Go information.
  EXPECT_TRUE(read("MZ").error().Is(ErrUnrecognizedFormat()));
  auto self = FileReaderAt::Open("/proc/self/exe");  // a C++ executable: no Go build information
  ASSERT_THAT(self, IsOk());
  EXPECT_TRUE(LoadBuildInfo(*self).error().Is(ErrNotGoExe()));
}

// A minimal ELF64 executable whose one writable segment holds build
// information in the pointer layout of linkers before Go 1.18.
std::string pointerLayoutElf(bool bigEndian, std::size_t ptrSize, const std::string& version, const std::string& mod) {
  // With 8-byte pointers the blob is at 0x100, the string headers at 0x120 and 0x130, and the
  // string bytes at 0x140.
  const std::uint64_t base = 0x400000, blob = 0x100;
  std::string f(blob, '\0');
  // Writes the low n bytes of v in the chosen byte order, growing the file if needed: 2 in two
  // bytes is 02 00 little endian and 00 02 big endian.
  auto put = [&](std::size_t at, std::uint64_t v, std::size_t n) {
    if (f.size() < at + n) f.resize(at + n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
      f[at + (bigEndian ? n - 1 - i : i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
  };
  const std::string framed = std::string(16, 'S') + mod + std::string(16, 'E');
  // Header, then the two string headers, then the bytes of both strings.
  const std::uint64_t hdr1 = blob + 32, hdr2 = hdr1 + 2 * ptrSize, data = hdr2 + 2 * ptrSize;
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  f.replace(0, 4, "\x7f" "ELF");
  f[4] = 2;
  f[5] = bigEndian ? 2 : 1;
  f[6] = 1;
  // The program header follows directly at offset 64. The section header offset and count stay
  // zero, so the build information can be found only through the segment.
  put(16, 2, 2), put(18, 62, 2), put(20, 1, 4), put(32, 64, 8), put(52, 64, 2), put(54, 56, 2), put(56, 1, 2);
  put(58, 64, 2);
  // The segment maps file offset 0 to base, so every address below is simply base plus a file
  // offset.
  put(64, 1, 4), put(68, 6, 4), put(72, 0, 8), put(80, base, 8), put(88, base, 8);  // PT_LOAD, read and write
  f.resize(data);
  f.replace(blob, 14, std::string("\xff Go buildinf:", 14));
  // The reader must take pointer width and byte order from these two bytes: the ELF class stays
  // 64-bit even when ptrSize is 4.
  f[blob + 14] = static_cast<char>(ptrSize);
  f[blob + 15] = bigEndian ? 1 : 0;
  put(blob + 16, base + hdr1, ptrSize), put(blob + 16 + ptrSize, base + hdr2, ptrSize);
  put(hdr1, base + data, ptrSize), put(hdr1 + ptrSize, version.size(), ptrSize);
  put(hdr2, base + data + version.size(), ptrSize), put(hdr2 + ptrSize, framed.size(), ptrSize);
  f += version + framed;
  // Written last, because the file has its full length only once both strings are appended.
  put(96, f.size(), 8), put(104, f.size(), 8);  // file and memory size of the segment
  return f;
}

TEST(GoBuildInfo, PointerLayout) {
  const std::string mod = "path\tcorp/tool\nmod\tcorp/tool\t(devel)\t\ndep\tcorp/a\tv1.0.0\th1:x=\n";
  for (bool bigEndian : {false, true}) {
    for (std::size_t ptrSize : {4u, 8u}) {
      SCOPED_TRACE(testing::Message() << "big endian " << bigEndian << ", pointer size " << ptrSize);
      auto bi = LoadBuildInfo(std::make_shared<BytesReaderAt>(pointerLayoutElf(bigEndian, ptrSize, "go1.15.2", mod)));
      ASSERT_TRUE(bi.ok()) << bi.error().Message();
      EXPECT_EQ(bi->GoVersion, "go1.15.2");
      EXPECT_EQ(bi->Path, "corp/tool");
      ASSERT_EQ(bi->Deps.size(), 1u);
      EXPECT_EQ(bi->Deps[0].Version, "v1.0.0");
    }
  }
  // A string header pointing outside every segment: no version, no Go executable.
  std::string broken = pointerLayoutElf(false, 8, "go1.15.2", mod);
  // Changes the top byte of the low half of the version pointer: 0x400120 becomes 0x7f400120, far
  // past the end of the segment.
  broken[0x100 + 16 + 3] = 0x7f;
  EXPECT_TRUE(LoadBuildInfo(std::make_shared<BytesReaderAt>(broken)).error().Is(ErrNotGoExe()));
  // Module text without its framing reads as no module information.
  auto bare = LoadBuildInfo(std::make_shared<BytesReaderAt>(pointerLayoutElf(false, 8, "go1.15.2", "")));
  // An empty mod still leaves 32 framing bytes in the string. The version alone is enough for
  // success.
  ASSERT_THAT(bare, IsOk());
  EXPECT_TRUE(bare->Deps.empty());
}

// One "path", "mod", "dep", "=>" or "build" item as (word, first, second).
using Item = std::tuple<std::string, std::string, std::string>;

// What `go version -m` prints, the oracle the reader is checked against.
std::set<Item> goVersionM(const std::string& exe, std::string& goVersion) {
  std::istringstream in(testutil::Capture("go version -m " + testutil::ShellQuote(exe) + " 2>/dev/null"));
  std::set<Item> out;
  std::string line;
  std::getline(in, line);
  // The last ": " is used, so one inside the executable's path does no harm.
  goVersion = line.substr(line.rfind(": ") + 2);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '\t' || line.size() == 1) continue;
    std::vector<std::string> cols;
    std::stringstream ss(line.substr(1));
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols[0] == "build") {
      // Splits at the first "=", so a value may hold more of them: "x=a=b" gives x and "a=b".
      auto eq = cols[1].find('=');
      out.insert({"build", cols[1].substr(0, eq), cols[1].substr(eq + 1)});
    } else {
      // Pads a missing version with an empty string and drops the checksum, which this comparison
      // leaves out.
      cols.resize(3);
      out.insert({cols[0], cols[1], cols[0] == "path" ? "" : cols[2]});
    }
  }
  return out;
}

// Must build items in the same shape as goVersionM. The path and mod items go in even when empty,
// so an executable lacking either line would not compare equal.
std::set<Item> items(const BuildInfo& bi) {
  std::set<Item> out{{"path", bi.Path, ""}, {"mod", bi.Main.Path, bi.Main.Version}};
  for (const auto& d : bi.Deps) {
    out.insert({"dep", d.Path, d.Version});
    if (d.Replace) out.insert({"=>", d.Replace->Path, d.Replace->Version});
  }
  for (const auto& s : bi.Settings) out.insert({"build", s.Key, s.Value});
  return out;
}

TEST(GoBuildInfo, GeneratedExecutablesMatchGoVersionM) {
  if (!testutil::HaveTool("go") || !testutil::HaveTool("zip")) GTEST_SKIP() << "needs go and zip (scripts/install-deps.sh)";
  const std::string out = testutil::GoFixtures();
  ASSERT_FALSE(out.empty());
  for (const char* name : {"app.elf", "app.exe", "app.macho", "solo.elf"}) {
    SCOPED_TRACE(name);
    auto r = FileReaderAt::Open(out + "/" + name);
    ASSERT_THAT(r, IsOk());
    auto bi = LoadBuildInfo(*r);
    ASSERT_TRUE(bi.ok()) << bi.error().Message();
    std::string goVersion;
    // This call also fills goVersion, so it has to come before the version check.
    EXPECT_EQ(items(*bi), goVersionM(out + "/" + name, goVersion));
    EXPECT_EQ(bi->GoVersion, goVersion);
  }
}

}  // namespace
}  // namespace kestrix::gobuildinfo

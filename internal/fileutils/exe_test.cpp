// The executable readers on malformed input: every prefix and a spread of
// corrupted bytes of valid files must parse or fail, never read outside the
// input, and every section reader must stay inside the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "internal/fileutils/exe/elf.h"
#include "internal/fileutils/exe/macho.h"
#include "internal/fileutils/exe/pe.h"
#include "internal/fileutils/fileutils.h"
#include "internal/fileutils/testutil_exe.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;
using ::testing::HasSubstr;

namespace kestrix::fileutils {
namespace {

using namespace std::string_literals;

std::shared_ptr<SizedReaderAt> Bytes(std::string s) { return std::make_shared<BytesReaderAt>(std::move(s)); }

// Reads every section of whatever parses, through the public view.
void Exercise(const std::string& bytes) {
  auto r = Bytes(bytes);
  auto f = NewExeUtil(r);
  // Rejection is a valid outcome for damaged input; only what parses is checked further.
  if (!f.ok()) return;
  std::vector<std::string> names = {".rodata", ".rdata", "__cstring", ".text", ".rsrc", "__text", ""};
  for (const auto& n : names) {
    auto s = f.value()->Section(n);
    if (!s) continue;
    auto rd = s->Open();
    EXPECT_LE(rd->Offset() + rd->Size(), static_cast<std::int64_t>(bytes.size()));
    char buf[4096];
    std::size_t total = 0;
    // Reads until a read returns 0 bytes, so a window that promised more than the file can deliver
    // shows up as an error or a wrong total.
    for (;;) {
      auto k = rd->Read(buf, sizeof buf);
      ASSERT_THAT(k, IsOk());
      if (k.value() == 0) break;
      total += k.value();
    }
    EXPECT_LE(total, bytes.size());
  }
}

std::vector<std::string> Seeds() {
  using testutil::MakeElf;
  // The s suffix keeps the NUL inside "v1.0\0x", which a plain literal would end at. The universal
  // seed gives 7 and 12 in both table and image, as FatFile::Parse rejects a first image whose Cpu
  // differs from its entry.
  return {
      MakeElf(true, false, {{".text", "code"}, {".rodata", "v1.0\0x"s}}),
      MakeElf(false, true, {{".rodata", "abc"}}),
      testutil::MakePE(true, {{".text", "c"}, {".rdata", "r"}, {".rsrc", "s"}}, 0x3000, 1),
      testutil::MakePE(false, {{".rdata", "r"}}),
      testutil::MakeMachO(true, 7, {{"__cstring", "s"}, {"__data", "d", "__DATA"}}),
      testutil::MakeMachO(false, 7, {{"__cstring", "s"}}),
      testutil::MakeFat({{7, testutil::MakeMachO(true, 7, {{"__cstring", "a"}})},
                         {12, testutil::MakeMachO(true, 12, {{"__cstring", "b"}})}}),
  };
}

TEST(FileutilsReaders, EveryPrefixParsesOrFails) {
  for (const auto& seed : Seeds()) {
    // Both ends are included: n = 0 is the empty input and n = seed.size() the whole file.
    for (std::size_t n = 0; n <= seed.size(); ++n) Exercise(seed.substr(0, n));
  }
}

TEST(FileutilsReaders, CorruptedBytesNeverEscapeTheInput) {
  // A fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
  std::mt19937 gen(1234);
  for (const auto& seed : Seeds()) {
    for (int round = 0; round < 3000; ++round) {
      std::string b = seed;
      // One to four writes per round; two may hit the same byte.
      int flips = 1 + static_cast<int>(gen() % 4);
      for (int i = 0; i < flips; ++i) {
        std::size_t at = gen() % b.size();
        // 0xff pushes sizes, counts and offsets towards their maximum, 0 towards empty, and the
        // random byte covers values between.
        switch (gen() % 3) {
          case 0: b[at] = static_cast<char>(gen()); break;
          case 1: b[at] = '\xff'; break;
          default: b[at] = '\0';
        }
      }
      Exercise(b);
    }
  }
}

// Each case damages one header field in a copy of a valid file, and the expected message shows
// which check stopped it.
TEST(FileutilsReaders, BoundsFromTheHeadersAreChecked) {
  std::string elf = testutil::MakeElf(true, false, {{".rodata", "abc"}});
  // shstrndx beyond the table.
  std::string badIndex = elf;
  // The low byte of the little-endian index, hence the 127 in the message.
  badIndex[62] = 0x7f;
  EXPECT_THAT(exe::ElfFile::Parse(Bytes(badIndex)), HasMessage("elf: invalid ELF shstrndx 127"));
  // Section headers past the end of the file.
  std::string badOff = elf;
  // Byte 5 of the 8-byte section header offset at 40: 0x7f there adds 0x7f << 40, far beyond the
  // file yet still positive as a signed value.
  badOff[40 + 5] = 0x7f;
  EXPECT_THAT(exe::ElfFile::Parse(Bytes(badOff)), HasMessage("elf: invalid ELF shoff or shnum"));

  std::string pe = testutil::MakePE(true, {{".rdata", "r"}});
  std::string badSig = pe;
  badSig[0x40] = 'X';
  EXPECT_THAT(exe::PeFile::Parse(Bytes(badSig)), HasMessage("pe: invalid PE file signature"));
  std::string badMagic = pe;
  // The optional header starts 24 bytes after the signature's start, so this is the low byte of
  // Magic. The match stops before the digits, which also depend on the untouched high byte.
  badMagic[0x40 + 24] = 0x33;
  EXPECT_THAT(exe::PeFile::Parse(Bytes(badMagic)), HasMessage(HasSubstr("pe: optional header has unexpected Magic of 0x")));
  std::string manySections = pe;
  // Sets the section count to 65535, so the table would need 65535 * 40 = 2,621,400 bytes.
  manySections[0x40 + 6] = '\xff';
  manySections[0x40 + 7] = '\xff';
  EXPECT_THAT(exe::PeFile::Parse(Bytes(manySections)), HasMessage("pe: section table lies outside the file"));

  std::string macho = testutil::MakeMachO(true, 7, {{"__cstring", "s"}});
  std::string bigCmds = macho;
  // Makes the command block 65,535 bytes long: below the 64 MiB cap, so the comparison with the
  // file size is what fails.
  bigCmds[20] = '\xff';
  bigCmds[21] = '\xff';
  EXPECT_THAT(exe::MachOFile::Parse(Bytes(bigCmds)), HasMessage("macho: load commands lie outside the file"));
  std::string fat = testutil::MakeFat({{7, macho}});
  // The table starts at 8 and the offset field 8 bytes into its entry; being big-endian, its first
  // byte is the most significant.
  std::string badArch = fat;
  badArch[8 + 8] = '\x7f';  // first arch offset far past the end
  EXPECT_THAT(exe::FatFile::Parse(Bytes(badArch)), HasMessage("macho: first architecture lies outside the file"));
}

TEST(FileutilsReaders, SectionWindowsAreClippedToTheFile) {
  std::string pe = testutil::MakePE(true, {{".rdata", "r"}});
  auto f = exe::PeFile::Parse(Bytes(pe));
  ASSERT_THAT(f, IsOk());
  // A copy, so the window can be altered without touching the parsed file.
  exe::PeSection s = f.value()->Sections[0];
  // Starts 10 bytes before the end, so of the 0xffffffff bytes asked for only 10 remain; a start
  // beyond the end leaves 0.
  s.PointerToRawData = static_cast<std::uint32_t>(pe.size()) - 10;
  s.SizeOfRawData = 0xffffffff;
  auto rd = f.value()->Open(s);
  EXPECT_EQ(rd->Size(), 10);
  s.PointerToRawData = 0xfffffff0;
  EXPECT_EQ(f.value()->Open(s)->Size(), 0);
}

TEST(FileutilsReaders, SectionReaderSeeksAndReads) {
  // The window covers bytes 2 to 6, "23456", and positions count from its start: seeking -2 from
  // the end gives 5 - 2 = 3.
  SectionReader r(Bytes("0123456789"), 2, 5);
  char buf[8];
  EXPECT_EQ(r.Read(buf, 8).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "23456");
  EXPECT_EQ(r.Read(buf, 8).value(), 0u);
  EXPECT_EQ(r.Seek(-2, SEEK_END).value(), 3);
  EXPECT_EQ(r.Read(buf, 8).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "56");
  EXPECT_THAT(r.Seek(-1, SEEK_SET), HasMessage("Seek: invalid offset"));
  // Offset 4 is the window's last byte, so one byte comes back although the underlying data goes
  // on.
  EXPECT_EQ(r.ReadAt(buf, 3, 4).value(), 1u);
  EXPECT_THAT(r.ReadAt(buf, 3, -1), HasMessage("negative offset"));
}

}  // namespace
}  // namespace kestrix::fileutils

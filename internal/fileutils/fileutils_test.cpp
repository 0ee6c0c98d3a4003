/*
 * Checks section lookup and the streaming searches, mostly on executables built in memory. The
 * executable tests pass bytes through NewExeUtil to get a view and then search a section of it by
 * name. The other tests feed FindMatch, FindAllSubmatches and ContainsMultipleBytes from fake
 * streams that cap, count or fail reads or report holes, so a test can put a match on a chunk edge
 * and see how much was read. MultiByteSearch is also run directly and compared with
 * std::string::find. Many edge positions are written relative to kChunkSize and so move with it.
 */
#include "internal/fileutils/fileutils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "internal/common/format.h"
#include "internal/fileutils/bytesearch.h"
#include "internal/fileutils/testutil_exe.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix::fileutils {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testutil::Sec;
using namespace std::string_literals;

std::shared_ptr<SizedReaderAt> Bytes(std::string s) { return std::make_shared<BytesReaderAt>(std::move(s)); }

// A stream over bytes that counts reads, caps each read, and can fail.
class Stream : public ReadSeeker {
 public:
  explicit Stream(std::string data, std::size_t maxRead = SIZE_MAX) : data_(std::move(data)), maxRead_(maxRead) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    ++reads;
    // The count includes the failing read: failAfter = 0 fails the very first read, 1 lets one
    // through and fails the second, and the default of -1 fails none.
    if (failAfter >= 0 && reads > failAfter) return Error::New("disk on fire");
    // The smallest of the request, the cap and what is left, so a read may be short long before
    // the end; 0 comes back once the data is used up.
    std::size_t k = std::min({n, maxRead_, data_.size() - std::min(pos_, data_.size())});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Result<std::int64_t> Seek(std::int64_t off, int whence) override {
    if (failSeek) return Error::New("seek refused");
    // Offsets count from the start, from the current position or, for any other whence, from the
    // end of the data.
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(pos_)
                                                                     : static_cast<std::int64_t>(data_.size());
    pos_ = static_cast<std::size_t>(base + off);
    return static_cast<std::int64_t>(pos_);
  }
  int reads = 0;
  int failAfter = -1;
  bool failSeek = false;

 private:
  std::string data_;
  std::size_t maxRead_;
  std::size_t pos_ = 0;
};

// Uses EXPECT rather than ASSERT because it returns a value: a failed parse is recorded and gives
// null, so callers check the pointer before they use it.
std::shared_ptr<ExeFile> MustParse(std::string bytes) {
  auto f = NewExeUtil(Bytes(std::move(bytes)));
  EXPECT_TRUE(f.ok()) << f.error().Message();
  return f.ok() ? f.value() : nullptr;
}

TEST(FileutilsExe, RealElfFromTheSystem) {
  auto r = FileReaderAt::Open("/usr/bin/ls");
  // A system without this file skips the test; once the file opens, all that follows must hold.
  if (!r.ok()) GTEST_SKIP() << "no /usr/bin/ls to read";
  auto f = NewExeUtil(r.value());
  ASSERT_THAT(f, IsOk());
  ASSERT_NE(dynamic_cast<ELFFile*>(f.value().get()), nullptr);
  EXPECT_EQ(DefaultSectionName(*f.value()).value(), ".rodata");
  // Nothing in this pattern is special to RE2, so it matches as plain text, %s included.
  RE2 re("Try '%s --help'");
  auto m = SearchDefaultConstantVariableSection(*f.value(), re);
  ASSERT_THAT(m, IsOk());
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ(**m, "Try '%s --help'");
}

TEST(FileutilsExe, ElfOfEveryClassAndByteOrder) {
  RE2 re("version (\\d+\\.\\d+\\.\\d+)");
  for (bool is64 : {false, true}) {
    for (bool big : {false, true}) {
      // The s suffix keeps the NUL inside the data. The bytes after it show that a section may
      // hold several strings and that the match ends at the digits.
      auto f = MustParse(testutil::MakeElf(is64, big, {{".text", "code"}, {".rodata", "xx version 1.2.3\0yy"s}}));
      ASSERT_TRUE(f);
      auto* elf = dynamic_cast<ELFFile*>(f.get());
      ASSERT_NE(elf, nullptr);
      EXPECT_EQ(elf->file->Is64, is64);
      EXPECT_EQ(elf->file->Order, big ? exe::ByteOrder::Big : exe::ByteOrder::Little);
      auto m = SearchDefaultConstantVariableSection(*f, re);
      ASSERT_THAT(m, IsOk());
      EXPECT_EQ(m->value_or("none"), "version 1.2.3") << is64 << big;
      // The same pattern gives the whole match from the search above but only its first group,
      // 1.2.3, here.
      EXPECT_THAT(FindAllSubmatchesInSection(*f, ".rodata", re).value(), ElementsAre("1.2.3"));
      // The section's own bytes only.
      EXPECT_FALSE(SearchSection(*f, ".text", re)->has_value());
    }
  }
}

TEST(FileutilsExe, MissingSectionIsAnError) {
  auto f = MustParse(testutil::MakeElf(true, false, {{".text", "code"}}));
  RE2 re("x");
  // The file parses, so the error comes from the lookup: a missing section is an error, while a
  // section without a match is an empty optional.
  auto m = SearchDefaultConstantVariableSection(*f, re);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(), "section .rodata not found");
  EXPECT_EQ(FindAllSubmatchesInSection(*f, ".data", re).error().Message(), "section .data not found");
  // Names compare exactly.
  EXPECT_EQ(f->Section(".TEXT"), nullptr);
  EXPECT_NE(f->Section(".text"), nullptr);
}

TEST(FileutilsExe, PortableExecutables) {
  for (bool plus : {true, false}) {
    // MakePE puts section i at 0x1000 * (i + 1), so .rsrc, the third, lands at 0x3000, the address
    // given here for the resource directory. The 1 is the length of its data, "R".
    auto f = MustParse(testutil::MakePE(plus, {{".text", "code"}, {".rdata", "ProductVersion 10.0.1"}, {".rsrc", "R"}},
                                        0x3000, 1));
    ASSERT_TRUE(f);
    auto* pe = dynamic_cast<PEFile*>(f.get());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->file->OptionalKind, plus ? exe::OptionalHeaderKind::PE32Plus : exe::OptionalHeaderKind::PE32);
    EXPECT_EQ(DefaultSectionName(*f).value(), ".rdata");
    RE2 re("ProductVersion ([0-9.]+)");
    EXPECT_EQ(SearchDefaultConstantVariableSection(*f, re)->value_or(""), "ProductVersion 10.0.1");
    auto dir = pe->file->Directory(exe::kImageDirectoryEntryResource);
    EXPECT_EQ(dir.VirtualAddress, 0x3000u);
    EXPECT_EQ(dir.Size, 1u);
    // The builder declares 16 directories, numbered 0 to 15, so 16 is the first index past the end
    // and must give an empty entry.
    EXPECT_EQ(pe->file->Directory(16).VirtualAddress, 0u);
    const auto* rsrc = pe->file->Section(".rsrc");
    ASSERT_NE(rsrc, nullptr);
    EXPECT_EQ(rsrc->VirtualAddress, 0x3000u);
    // The virtual size is the true length of the data, while the raw size is rounded up to the
    // 0x200 file alignment; the opened reader spans the raw size.
    EXPECT_EQ(rsrc->VirtualSize, 1u);
    EXPECT_EQ(rsrc->SizeOfRawData, 0x200u);
    auto raw = pe->file->Open(*rsrc);
    char c = 0;
    ASSERT_EQ(raw->ReadAt(&c, 1, 0).value(), 1u);
    EXPECT_EQ(c, 'R');
    EXPECT_EQ(raw->Size(), 0x200);
  }
}

TEST(FileutilsExe, UniversalMachOSearchesTheFirstArchitectureOnly) {
  // Both images have a __cstring section with a tag in it, so a search that went on to the second
  // architecture would show up as "second" or "only-two".
  std::string first = testutil::MakeMachO(true, 0x01000007, {{"__text", "code"}, {"__cstring", "tag=first\0only-one"s}});
  std::string second = testutil::MakeMachO(true, 0x0100000c, {{"__cstring", "tag=second\0only-two"s}});
  auto f = MustParse(testutil::MakeFat({{0x01000007, first}, {0x0100000c, second}}));
  ASSERT_TRUE(f);
  ASSERT_NE(dynamic_cast<MachOFile*>(f.get()), nullptr);
  EXPECT_EQ(DefaultSectionName(*f).value(), "__cstring");
  RE2 re("tag=(\\w+)");
  EXPECT_EQ(SearchDefaultConstantVariableSection(*f, re)->value_or(""), "tag=first");
  EXPECT_THAT(FindAllSubmatchesInSection(*f, "__cstring", re).value(), ElementsAre("first"));
  EXPECT_FALSE(SearchSection(*f, "__cstring", RE2("only-two"))->has_value());
}

TEST(FileutilsExe, ThinMachO32) {
  auto f = MustParse(testutil::MakeMachO(false, 7, {{"__cstring", "go1.21.0"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(SearchDefaultConstantVariableSection(*f, RE2("go[0-9.]+"))->value_or(""), "go1.21.0");
}

TEST(FileutilsExe, UnsupportedInput) {
  // A script, an empty input, a Java class file, an ELF header cut after 7 bytes and a bare MZ.
  // The class file starts with the same 0xcafebabe as a universal Mach-O; read as one, its next
  // word would announce 0x34 = 52 architectures, far more than the 20 bytes left can describe. The
  // explicit lengths keep the NULs, at which a plain literal would end.
  for (std::string bytes : {std::string("#!/bin/sh\necho not a binary\n"), std::string(),
                            std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34rest-of-a-class-file", 28),
                            std::string("\x7f" "ELF\x02\x01\x01", 7), std::string("MZ")}) {
    auto f = NewExeUtil(Bytes(bytes));
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().Message(), "unsupported binary type");
  }
  // A null reader gives the ordinary error, so callers need no check of their own before the call.
  EXPECT_THAT(NewExeUtil(nullptr), HasMessage("unsupported binary type"));
}

TEST(FileutilsExe, DefaultSectionNameOfAnotherView) {
  // A view that is none of the three known kinds; the error must name its type, which is why the
  // test looks for "Other" in the message.
  struct Other : ExeFile {
    std::shared_ptr<fileutils::Section> Section(std::string_view) const override { return nullptr; }
  } other;
  auto n = DefaultSectionName(other);
  ASSERT_FALSE(n.ok());
  EXPECT_THAT(n.error().Message(), StartsWith("unsupported binary type: "));
  EXPECT_THAT(n.error().Message(), ::testing::HasSubstr("Other"));
}

TEST(FileutilsFindMatch, ShortInputInOnePiece) {
  Stream s("abc version 9 def");
  EXPECT_EQ(FindMatch(s, RE2("version \\d+"))->value_or(""), "version 9");
  Stream none("abc");
  EXPECT_FALSE(FindMatch(none, RE2("zzz"))->has_value());
  Stream empty("");
  EXPECT_FALSE(FindMatch(empty, RE2("zzz"))->has_value());
}

TEST(FileutilsFindMatch, MatchAcrossTheWindowEdge) {
  std::string data(kChunkSize + 5000, '.');
  // Ten X on each side of the first 128 KiB. The whole run of 20 is expected, not the ten that a
  // search of the first kChunkSize bytes alone would give.
  for (std::size_t i = kChunkSize - 10; i < kChunkSize + 10; ++i) data[i] = 'X';
  Stream s(data);
  EXPECT_EQ(FindMatch(s, RE2("X+"))->value_or(""), std::string(20, 'X'));

  std::string split(kChunkSize * 2, '.');
  // The smallest straddling match: a is the last byte of the first 128 KiB and b the first byte
  // after it, so neither side alone can match.
  split[kChunkSize - 1] = 'a';
  split[kChunkSize] = 'b';
  Stream s2(split);
  EXPECT_EQ(FindMatch(s2, RE2("ab"))->value_or(""), "ab");

  // Input that ends exactly on the chunk size must end the search as no match, not as an error.
  Stream exact(std::string(kChunkSize, '.'));
  EXPECT_FALSE(FindMatch(exact, RE2("ab"))->has_value());
}

TEST(FileutilsFindMatch, ErrorsAreReturned) {
  Stream s(std::string(kChunkSize * 2, '.'));
  // The input is longer than one window, so the search has to seek, and the refusal comes back
  // unchanged.
  s.failSeek = true;
  EXPECT_EQ(FindMatch(s, RE2("ab")).error().Message(), "seek refused");
  Stream r("abc");
  r.failAfter = 0;
  EXPECT_EQ(FindMatch(r, RE2("ab")).error().Message(), "disk on fire");
}

TEST(FileutilsFindAllSubmatches, DistinctCapturesInOrderOfFirstSight) {
  std::string data;
  for (int i = 0; i < 10; ++i) data += "lib=alpha; ";
  data += "lib=beta; lib=alpha; lib=gamma";
  Stream s(data);
  EXPECT_THAT(FindAllSubmatches(s, RE2("lib=(\\w+)")).value(), ElementsAre("alpha", "beta", "gamma"));
  // A pattern without a group has nothing to capture: the list is empty, although the pattern
  // matches many times.
  Stream noGroup(data);
  EXPECT_THAT(FindAllSubmatches(noGroup, RE2("lib=\\w+")).value(), IsEmpty());
  // In "k=;" the group takes no part in the match. It is listed as an empty string, which counts
  // as a distinct capture of its own.
  Stream optional("k=;k=v");
  EXPECT_THAT(FindAllSubmatches(optional, RE2("k=(v)?")).value(), ElementsAre("", "v"));
}

// The caller's bound sees the list as it grows, and its error ends the search.
TEST(FileutilsFindAllSubmatches, TheBoundStopsTheSearch) {
  std::string data;
  // Gives the captures 0 to 999, all distinct, so every match makes the list grow.
  for (int i = 0; i < 1000; ++i) data += "v=" + std::to_string(i) + ";";
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  Stream s(data);
  auto r = FindAllSubmatches(s, RE2("v=(\\d+);"), [&](std::size_t count, std::size_t bytes) -> Error {
    seen.emplace_back(count, bytes);
    // An empty Error means go on. The bound is asked after each new capture is counted, so the
    // twelfth is the one refused.
    return count == 12 ? Errorf("too many") : Error();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "too many");
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[0], std::make_pair(std::size_t{1}, std::size_t{1}));
  // Twelve captures hold 14 bytes: 0 to 9 take one byte each, 10 and 11 two each.
  EXPECT_EQ(seen[11], std::make_pair(std::size_t{12}, std::size_t{10 + 2 * 2}));
  Stream all(data);
  EXPECT_EQ(FindAllSubmatches(all, RE2("v=(\\d+);"), [](std::size_t, std::size_t) { return Error(); })->size(), 1000u);
}

TEST(FileutilsFindAllSubmatches, CarriedBytesDoNotRepeatAndShortReadsGoOn) {
  std::string data(kChunkSize * 3, '.');
  // Only 100 bytes before the first chunk's end, so the text lies within the 1024 carried bytes
  // and is searched again with the next chunk, yet must be listed once. The second entry starts 50
  // bytes into the third chunk.
  data.replace(kChunkSize - 100, 8, "dep=one;");    // in the carried kilobyte
  data.replace(kChunkSize * 2 + 50, 8, "dep=two;");
  Stream s(data);
  EXPECT_THAT(FindAllSubmatches(s, RE2("dep=(\\w+);")).value(), ElementsAre("one", "two"));
  // Short reads do not end the search.
  Stream slow(data, 4096);
  EXPECT_THAT(FindAllSubmatches(slow, RE2("dep=(\\w+);")).value(), ElementsAre("one", "two"));
  Stream failing(data);
  // The first read succeeds and the second fails; the error is the whole result, without the
  // captures found until then.
  failing.failAfter = 1;
  EXPECT_EQ(FindAllSubmatches(failing, RE2("dep=(\\w+);")).error().Message(), "disk on fire");
}

// The pattern has no closing character, so a cut value would match as a shorter one. With
// "v=1.2.3;" four bytes before the chunk's end, the first read ends in "v=1." and a hasty search
// would report "1." as well as "1.2.3". The other cases cut right after "v=", after "v=1" and,
// with reads of five bytes, after "v=1.2".
TEST(FileutilsFindAllSubmatches, AMatchCutByAReadIsReportedOnceWhole) {
  struct Case {
    std::size_t at;      // where "v=1.2.3;" starts
    std::size_t readMax;  // largest read the stream gives
  } cases[] = {{kChunkSize - 4, kChunkSize}, {kChunkSize - 2, kChunkSize}, {4096 - 3, 4096}, {0, 5}};
  for (const auto& c : cases) {
    std::string data(kChunkSize * 2, '.');
    // The semicolon matters: the filler is dots, which the class [0-9.] would also take, so
    // without it the capture would run on through them.
    data.replace(c.at, 8, "v=1.2.3;");
    Stream s(data, c.readMax);
    EXPECT_THAT(FindAllSubmatches(s, RE2("v=([0-9.]+)")).value(), ElementsAre("1.2.3")) << c.at << "/" << c.readMax;
  }
}

// A sparse file of 100 GiB: 4 KiB of data at its start and at 64 GiB, holes
// elsewhere; counts the bytes it gives.
class SparseStream final : public ReadSeeker, public HoleAware {
 public:
  static constexpr std::int64_t kSize = std::int64_t{100} << 30, kSecond = std::int64_t{64} << 30, kData = 4096;
  // Works out each byte as it is asked for, holes included, as a real sparse file reads as zeros
  // there. It does not stop at the end of a data range, so given also counts zeros read past one.
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::int64_t k = std::min<std::int64_t>(static_cast<std::int64_t>(n), kSize - pos_);
    for (std::int64_t i = 0; i < k; ++i) buf[i] = byteAt(pos_ + i);
    pos_ += k;
    given += k;
    return static_cast<std::size_t>(k);
  }
  Result<std::int64_t> Seek(std::int64_t off, int whence) override {
    pos_ = whence == SEEK_SET ? off : whence == SEEK_CUR ? pos_ + off : kSize + off;
    return pos_;
  }
  // Gives off itself inside data, the start of the next data when off is in the first hole, and -1
  // when only a hole is left up to the end.
  Result<std::int64_t> NextData(std::int64_t off) override {
    if (off < kData) return off;
    if (off < kSecond) return kSecond;
    if (off < kSecond + kData) return off;
    return std::int64_t{-1};
  }
  std::int64_t given = 0;

 private:
  char byteAt(std::int64_t at) const {
    static const std::string marker = "\xff Go buildinf:";
    // The marker lies 100 bytes into the second data range, so it is found only if the search goes
    // on reading after the jump over the first hole.
    if (at >= kSecond + 100 && at < kSecond + 100 + static_cast<std::int64_t>(marker.size())) {
      return marker[static_cast<std::size_t>(at - kSecond - 100)];
    }
    // Adjacent literals are joined before the index applies, so this indexes the four bytes 0x7f,
    // E, L, F. They are written apart because the E would otherwise be read as part of the hex
    // escape.
    return at < 4 ? "\x7f" "ELF"[at] : '\0';
  }
  std::int64_t pos_ = 0;
};

TEST(FileutilsContainsMultipleBytes, HolesOfASparseFileAreNotRead) {
  SparseStream s;
  // /rustc/ is nowhere in the file, so the search cannot stop at the marker and has to get past
  // the last hole as well.
  EXPECT_THAT(ContainsMultipleBytes(s, {"/rustc/", "\xff Go buildinf:"}).value(), ElementsAre(false, true));
  // The bound is 1 MiB, or eight chunks: room for reads that run past the two 4 KiB ranges, but
  // far below the 64 GiB hole between them.
  EXPECT_LT(s.given, std::int64_t{1} << 20);
  // A pattern with a NUL may lie in a hole: then the holes are read too,
  // which this test only starts (the first zeros already hold it).
  SparseStream z;
  EXPECT_THAT(ContainsMultipleBytes(z, {std::string("\0\0", 2)}).value(), ElementsAre(true));
}

TEST(FileutilsContainsMultipleBytes, Table) {
  std::string data(kChunkSize * 2, '.');
  // Starts at kChunkSize - 3, so NEE ends the first chunk and DLE begins the second.
  data.replace(kChunkSize - 3, 6, "NEEDLE");  // straddles two reads
  data.replace(10, 4, "head");
  Stream s(data);
  // An empty pattern counts as found, even in an empty stream as below, and the flags keep the
  // order of the patterns.
  EXPECT_THAT(ContainsMultipleBytes(s, {"NEEDLE", "absent", "head", ""}).value(), ElementsAre(true, false, true, true));
  Stream empty("");
  EXPECT_THAT(ContainsMultipleBytes(empty, {"", "x"}).value(), ElementsAre(true, false));
  Stream any("abc");
  EXPECT_THAT(ContainsMultipleBytes(any, {}).value(), IsEmpty());
}

TEST(FileutilsContainsMultipleBytes, StopsOnceEverythingIsFoundAndStartsAtTheBeginning) {
  std::string data(kChunkSize * 10, '.');
  data.replace(5, 3, "abc");
  Stream s(data);
  char skip[10];
  // Moves the position past "abc" at bytes 5 to 7, so the string is found only if the search goes
  // back to the start by itself.
  ASSERT_THAT(s.Read(skip, 10), IsOk());  // the search seeks back to the start
  s.reads = 0;
  EXPECT_THAT(ContainsMultipleBytes(s, {"abc"}).value(), ElementsAre(true));
  // Ten chunks are there to read, but the first one holds the only pattern, so a second read would
  // be wasted.
  EXPECT_EQ(s.reads, 1);
  Stream bad("abc");
  bad.failSeek = true;
  EXPECT_THAT(ContainsMultipleBytes(bad, {"a"}), HasMessage("seek refused"));
}

// Agrees with a plain find for patterns planted at every position around
// the vector widths, the buffer's end and each other, in bytes that repeat
// the patterns' rare bytes (so the first test passes often and the whole
// comparison decides).
TEST(FileutilsMultiByteSearch, AgreesWithPlainFindAtEveryOffset) {
  const std::vector<std::string> patterns = {"/rustc/", "\xff Go buildinf:", "Z", "ab", std::string("\0x\0", 3)};
  // A fixed seed makes every run use the same bytes, so a failure can be repeated.
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const std::string alphabet = "/:Gb\xff \0abZxru";
  // Lengths on and next to powers of two such as 64 and 128, where block-wise code passes from
  // whole blocks to the tail, along with an empty buffer and ones shorter than the longest
  // pattern.
  for (std::size_t n : {0, 1, 13, 31, 64, 65, 100, 127, 128, 200, 300}) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (std::size_t which = 0; which < patterns.size(); ++which) {
        std::string data(n, '.');
        for (auto& c : data) {
          // Takes the high bits, because the low bits of this kind of generator repeat after a few
          // steps.
          const auto r = next() >> 16;
          if (r % 4 == 0) c = alphabet[r % alphabet.size()];
        }
        const std::string& p = patterns[which];
        // Where the pattern would run past the end it is not planted, and the buffer is tested
        // with its filler alone.
        if (at + p.size() <= n) data.replace(at, p.size(), p);
        std::vector<bool> found(patterns.size(), false);
        // Scan sets flags in found and returns how many it newly set. All flags start false here,
        // so that count must equal the number of patterns a plain find sees.
        const std::size_t now = MultiByteSearch(patterns).Scan(data.data(), data.size(), found);
        std::size_t want = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
          const bool in = data.find(patterns[i]) != std::string::npos;
          want += in;
          ASSERT_EQ(found[i], in) << "n=" << n << " at=" << at << " pattern " << i;
        }
        ASSERT_EQ(now, want);
      }
    }
  }
}

TEST(FileutilsMultiByteSearch, ManyPatternsAndOnesAlreadyFound) {
  std::vector<std::string> patterns;
  // The closing semicolon keeps pattern-1 from occurring inside pattern-10, which would set a flag
  // for text that was not planted.
  for (int i = 0; i < 11; ++i) patterns.push_back("pattern-" + std::to_string(i) + ";");
  std::string data(5000, '-');
  for (int i : {0, 3, 4, 5, 10}) data.replace(static_cast<std::size_t>(400 * i + 17), patterns[i].size(), patterns[i]);
  std::vector<bool> found(patterns.size(), false);
  found[3] = true;  // not counted again
  // Five patterns are in the data, but number 3 was marked before the call, so four are new; its
  // flag stays set.
  EXPECT_EQ(MultiByteSearch(patterns).Scan(data.data(), data.size(), found), 4u);
  EXPECT_THAT(found, ElementsAre(true, false, false, true, true, true, false, false, false, false, true));
}

// Every read size and every seam position: a pattern cut by a read is found
// from the bytes kept of the read before.
TEST(FileutilsContainsMultipleBytes, PatternsCutByReadsOfAnySize) {
  const std::string go = "\xff Go buildinf:";
  for (std::size_t readMax : {std::size_t{1}, std::size_t{5}, std::size_t{13}, std::size_t{4096}, kChunkSize}) {
    // How many of the 14 bytes of go lie before the seam: 1 leaves 13 for the next read, 13 leaves
    // just the last one.
    for (std::size_t back : {1, 2, 7, 13}) {
      std::string data(kChunkSize * 2, '.');
      // back bytes before the end of a read (any place crosses one-byte reads)
      const std::size_t seam = readMax == kChunkSize ? kChunkSize : 4 * readMax;
      // The guard avoids unsigned wrap-around: one-byte reads put the seam at 4, so 7 or 13 bytes
      // back would be before the start, and position 3 is used.
      const std::size_t at = seam > back ? seam - back : 3;
      data.replace(at, go.size(), go);
      // The very end of the data, so the search cannot stop early and the flag for go must last
      // through all later reads.
      data.replace(data.size() - 7, 7, "/rustc/");
      Stream s(data, readMax);
      EXPECT_THAT(ContainsMultipleBytes(s, {"/rustc/", go}).value(), ElementsAre(true, true))
          << readMax << "/" << back;
    }
  }
}

// A file that can tell its holes but has none is asked once, at its start,
// and then after chunks that end in zeros only: not before every read.
TEST(FileutilsContainsMultipleBytes, AsksForHolesOnlyAfterZeros) {
  class Counted final : public ReadSeeker, public HoleAware {
   public:
    explicit Counted(std::string d) : s(std::move(d)) {}
    Result<std::size_t> Read(char* buf, std::size_t n) override { return s.Read(buf, n); }
    Result<std::int64_t> Seek(std::int64_t off, int whence) override { return s.Seek(off, whence); }
    Result<std::int64_t> NextData(std::int64_t off) override {
      ++asked;
      // Answering with the same offset says that data starts right there, so no hole is ever
      // reported and only the number of questions matters.
      return off;
    }
    Stream s;
    int asked = 0;
  };
  std::string data(kChunkSize * 8, 'd');
  Counted plain(data);
  EXPECT_THAT(ContainsMultipleBytes(plain, {"absent"}).value(), ElementsAre(false));
  // Eight chunks without a zero byte: the one question is that at the start.
  EXPECT_EQ(plain.asked, 1);
  // The third chunk ends in zeros: asked once more after it.
  data.replace(kChunkSize * 3 - 100, 100, std::string(100, '\0'));
  // Placed at the start of the sixth chunk, after the zeros that end the third, so the search has
  // to go on past them.
  data.replace(kChunkSize * 5, 6, "absent");
  Counted zeros(data);
  EXPECT_THAT(ContainsMultipleBytes(zeros, {"absent"}).value(), ElementsAre(true));
  EXPECT_EQ(zeros.asked, 2);
}

TEST(FileutilsAdapters, WrapOtherFileTypes) {
  // Has the reading methods but derives from none of the reader interfaces; the two adapters
  // supply those.
  struct Plain {
    std::string d = testutil::MakeElf(true, false, {{".rodata", "tool v7"}});
    std::size_t pos = 0;
    Result<std::size_t> ReadAt(char* b, std::size_t n, std::int64_t off) {
      // Tested first because the subtraction below would wrap for an offset past the end.
      if (static_cast<std::size_t>(off) >= d.size()) return std::size_t{0};
      std::size_t k = std::min(n, d.size() - static_cast<std::size_t>(off));
      std::memcpy(b, d.data() + off, k);
      return k;
    }
    Result<std::size_t> Read(char* b, std::size_t n) {
      auto r = ReadAt(b, n, static_cast<std::int64_t>(pos));
      pos += r.value();
      return r;
    }
    // Ignores whence, so it is right only for seeks from the start.
    Result<std::int64_t> Seek(std::int64_t off, int) {
      pos = static_cast<std::size_t>(off);
      return off;
    }
  };
  auto plain = std::make_shared<Plain>();
  auto f = NewExeUtil(std::make_shared<ReaderAtOf<Plain>>(plain, static_cast<std::int64_t>(plain->d.size())));
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(SearchDefaultConstantVariableSection(*f.value(), RE2("v\\d"))->value_or(""), "v7");
  ReadSeekerOf<Plain> rs(*plain);
  // Searches the file as a plain stream, headers and all, with no section lookup.
  EXPECT_THAT(ContainsMultipleBytes(rs, {"tool v7"}).value(), ElementsAre(true));
}

}  // namespace
}  // namespace kestrix::fileutils

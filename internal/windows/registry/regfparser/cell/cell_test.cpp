/*
 * Exercises cell reading in two stages: ReadCellData takes the signed size word at a cell offset
 * and returns the bytes behind it, then DecodeCell picks a record kind from the first two of those
 * bytes. ParseCellAs joins both and also checks the kind. The hives are built in memory with 4096
 * leading bytes, so cell offset 0 is file byte 4096. Error texts are compared whole, so a change
 * of wording in the decoders breaks these tests.
 */
#include "internal/windows/registry/regfparser/cell/parse.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/windows/windowstest/hivewriter.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::windows::registry::regfparser::cell {
namespace {

// A fake hive: 4096 zero bytes, then the given cell area.
std::string WithCells(const std::string& cells) { return std::string(4096, '\0') + cells; }

// Cell sizes are signed, while DWord takes an unsigned value; the cast keeps the bit pattern, so
// -4 is written as 0xFFFFFFFC.
std::string I32(std::int32_t v) { return windowstest::DWord(static_cast<std::uint32_t>(v)); }

TEST(ReadCellData, SizeRules) {
  // The size words sit at cell offsets 0, 4, 8, 12 and 16. A negative size marks an allocated cell
  // and counts its own four bytes: -4 leaves no data and -12 leaves the eight letters. The
  // positive 16 is a free cell, and -3 is too small to hold even the size word.
  std::string f = WithCells(I32(0) + I32(-4) + I32(16) + I32(-3) + I32(-12) + "abcdefgh");
  ViewReaderAt r(f);
  auto zero = ReadCellData(r, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().Message(), "invalid cell data size: 0");
  auto empty = ReadCellData(r, 4);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, "");
  auto free = ReadCellData(r, 8);
  ASSERT_FALSE(free.ok());
  EXPECT_TRUE(free.error().Is(ErrCellNotAllocated()));
  EXPECT_EQ(ReadCellData(r, 12).error().Message(), "invalid cell data size: -3");
  EXPECT_EQ(*ReadCellData(r, 16), "abcdefgh");
}

TEST(ReadCellData, ReadsAsFarAsTheFileGoes) {
  // The size promises 996 data bytes but the file holds three; the short read is a success, not an
  // error.
  std::string f = WithCells(I32(-1000) + "xyz");
  ViewReaderAt r(f);
  EXPECT_EQ(*ReadCellData(r, 0), "xyz");
  // A huge declared size never allocates beyond the file.
  std::string huge = WithCells(I32(INT32_MIN) + "q");
  // INT32_MIN has no positive counterpart in 32 bits, so negating it as a signed 32-bit value
  // would overflow.
  ViewReaderAt hr(huge);
  EXPECT_EQ(*ReadCellData(hr, 0), "q");
}

TEST(ReadCellData, ReadErrorsAtTheEnd) {
  std::string f = WithCells(I32(-8));
  ViewReaderAt r(f);
  // EOF means that nothing was there to read, unexpected EOF that a part was. At offset 0 the size
  // word is whole but its four data bytes are missing; at offset 2 only two bytes of a size word
  // remain; offset 100 lies past the end.
  EXPECT_EQ(ReadCellData(r, 0).error().Message(), "failed to read cell data: EOF");
  EXPECT_EQ(ReadCellData(r, 2).error().Message(), "failed to read cell size: unexpected EOF");
  EXPECT_EQ(ReadCellData(r, 100).error().Message(), "failed to read cell size: EOF");
}

// In 32 bits 4096 + 0xFFFFFFFF wraps to 4095. The four bytes from there, 00 68 62 69, read as the
// positive size 0x69626800, hence a free cell; without the wrap the read would end in EOF.
TEST(ReadCellData, OffsetWrapsToTheLastByteOfTheBaseBlock) {
  std::string f(4095, '\0');
  f += std::string("\x00hbi", 4);
  ViewReaderAt r(f);
  EXPECT_TRUE(ReadCellData(r, 0xFFFFFFFFu).error().Is(ErrCellNotAllocated()));
}

TEST(DecodeCell, TruncatedRecordsFailWithTheirMessages) {
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"nk" + std::string(10, '\0'), "failed to read a key node cell(nk): unexpected EOF"},
      {"vk\x01", "failed to read cell signature: unexpected EOF"},
      {"sk", "failed to read security key signature: unexpected EOF"},
      {"lf", "failed to read fast leaf element count: EOF"},
      {"lh\x01", "failed to read hash leaf element count: unexpected EOF"},
      {std::string("li\x02\x00", 4) + "abcd", "failed to read index leaf element: unexpected EOF"},
      {std::string("ri\x01\x00", 4), "failed to read index root offset: EOF"},
      {std::string("lf\x01\x00", 4) + "abc", "failed to read fast leaf element: unexpected EOF"},
      {std::string("lh\x01\x00", 4), "failed to read hash leaf element: EOF"},
      {"db\x01", "failed to read big data cell: unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto got = DecodeCell(c.data);
    // The wanted message also names the failing row of the table.
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(DecodeCell, NameLongerThanCell) {
  // 2 + 74 bytes are exactly the fixed part of a key node, so only the name can be short: 10 bytes
  // declared, 3 present.
  std::string nk = "nk" + std::string(74, '\0');
  nk[72] = 10;  // KeyNameLength
  nk += "abc";
  EXPECT_EQ(DecodeCell(nk).error().Message(), "failed to read key name: unexpected EOF");
  std::string vk = "vk" + std::string(18, '\0');
  vk[2] = 4;
  EXPECT_EQ(DecodeCell(vk).error().Message(), "failed to read value name: EOF");
  std::string sk = "sk" + std::string(18, '\0');
  // Bytes 16 to 19 now read as the little-endian size 0x7F0000FF.
  sk[16] = static_cast<char>(0xFF);
  sk[19] = static_cast<char>(0x7F);  // a 2 GiB descriptor in a 20-byte cell
  EXPECT_EQ(DecodeCell(sk).error().Message(), "failed to read security desc: EOF");
}

TEST(DecodeCell, UnknownSignatureIsRawData) {
  auto c = DecodeCell("zz12");
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ((*c)->GetCellType(), "");
  auto raw = std::dynamic_pointer_cast<RawDataCell>(*c);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Data, "zz12");
  // One byte is too short for a signature and also ends up as raw data.
  EXPECT_EQ((*DecodeCell("n"))->GetCellType(), "");
}

TEST(ParseCellAs, KindMismatch) {
  std::string vk = "vk" + std::string(18, '\0');
  // The stored size counts its own four bytes: 20 bytes of record give -24.
  std::string f = WithCells(I32(-static_cast<std::int32_t>(vk.size() + 4)) + vk);
  ViewReaderAt r(f);
  auto got = ParseCellAs<KeyNodeCell>(r, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "expected cell type KeyNodeCell at offset 0, got cell signature: vk");
  // The same cell is accepted as raw data, because that path skips DecodeCell and its signature
  // check.
  auto raw = ParseCellAs<RawDataCell>(r, 0);
  ASSERT_THAT(raw, IsOk());
  EXPECT_EQ((*raw)->Data.substr(0, 2), "vk");
}

// Builds a list cell: signature, 16-bit little-endian count, then the offset and extra bytes of
// the elements. The high count byte is fixed at zero, so at most 255 elements fit.
std::string LeafBytes(const char* sig, std::initializer_list<std::pair<std::uint32_t, std::string>> elems) {
  std::string d = sig;
  d += static_cast<char>(elems.size());
  d += '\0';
  for (const auto& [off, extra] : elems) d += windowstest::DWord(off) + extra;
  return d;
}

TEST(FastLeaf, NameHintIsCaseSensitive) {
  auto c = FastLeafCell::Decode(LeafBytes("lf", {{1, "Micr"}, {2, "micr"}, {3, "Micr"}}));
  ASSERT_THAT(c, IsOk());
  auto hits = (*c)->GetElements("Microsoft");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]->GetKeyOffset(), 1u);
  EXPECT_EQ(hits[1]->GetKeyOffset(), 3u);
  EXPECT_EQ((*c)->GetElements("microsoft").size(), 1u);
  EXPECT_EQ((*c)->GetElements("MICROSOFT").size(), 0u);
  EXPECT_EQ((*c)->GetElements(std::nullopt).size(), 3u);
}

TEST(FastLeaf, NameHints) {
  // The length is given because a hint may hold zero bytes, which would end a C string early.
  auto hint = [](std::string_view s) { auto h = NameHintOf(s); return std::string(h.data(), 4); };
  EXPECT_EQ(hint("Microsoft"), "Micr");
  EXPECT_EQ(hint("ab"), std::string("ab\0\0", 4));
  EXPECT_EQ(hint("\xC3\xA9t\xC3\xA9"), std::string("\xE9t\xE9\0", 4));
  // A character above U+00FF among the first four: no hint.
  EXPECT_EQ(hint("a\xE2\x84\xA2z"), std::string(4, '\0'));
  // The wide character is the fifth, so it is not looked at.
  EXPECT_EQ(hint("abcd\xE2\x84\xA2"), "abcd");
}

TEST(HashLeaf, NameHashIgnoresCase) {
  EXPECT_EQ(NameHashOf("A"), 65u);
  EXPECT_EQ(NameHashOf("ab"), 65u * 37 + 66);
  EXPECT_EQ(NameHashOf("AB"), 2471u);
  EXPECT_EQ(NameHashOf(""), 0u);
  // Above U+FFFF the name hashes as its surrogate pair.
  EXPECT_EQ(NameHashOf("\xF0\x9F\x98\x80"), 0xD83Du * 37 + 0xDE00u);
  // 2471 is the hash of "AB", which "aB" shares once upper-cased; the hash 1 must not match.
  auto c = HashLeafCell::Decode(LeafBytes("lh", {{7, windowstest::DWord(2471)}, {8, windowstest::DWord(1)}}));
  ASSERT_THAT(c, IsOk());
  auto hits = (*c)->GetElements("aB");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->GetKeyOffset(), 7u);
}

TEST(IndexLeaf, EveryElementPasses) {
  auto c = IndexLeafCell::Decode(LeafBytes("li", {{5, ""}, {6, ""}}));
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ((*c)->GetElements("anything").size(), 2u);
}

TEST(KeyNames, StorageForms) {
  KeyNodeCell n;
  n.Base.Flags = kKeyNodeCompressedName;
  n.KeyName = "\xE9t\xE9";  // one byte per character: Latin-1
  EXPECT_EQ(n.GetKeyName(), "\xC3\xA9t\xC3\xA9");
  n.Base.Flags = 0;
  // UTF-16LE for z, e, NUL, k: the decoded name stops at the NUL.
  n.KeyName = std::string("z\0e\0\0\0k\0", 8);
  EXPECT_EQ(n.GetKeyName(), "ze");
  KeyValueCell v;
  v.Base.Flags = kValueCompressedName | kValueTombstoned;
  v.ValueName = "Name";
  EXPECT_EQ(v.GetValueName(), "Name");
  // The literal is split because a hex escape would otherwise take the following e as one more
  // digit.
  v.ValueName = "Gr\xF6\xDF" "e";
  EXPECT_EQ(v.GetValueName(), "Gr\xC3\xB6\xC3\x9F" "e");
  EXPECT_TRUE(v.IsTombstoned());
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser::cell

/*
 * Checks single-hive reading against hives built in memory from a small spec and then patched
 * where a test needs damage. Fixture puts a built hive in a MemFS and parses it; most list tests
 * read the bytes directly through ViewReaderAt, while value tests go through an opened Key. After
 * patching hive.bytes, a test that uses the parser calls Rebuild so that the parser sees the
 * change. Offsets recorded by the builder locate the cells to patch.
 */
#include "internal/windows/registry/regfparser/regfparser.h"

#include <gtest/gtest.h>

#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/memfs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::ErrorIs;
using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;
using ::testing::HasSubstr;

namespace kestrix::windows::registry::regfparser {
namespace {

using namespace windowstest;

struct Fixture {
  std::shared_ptr<MemFS> fs = std::make_shared<MemFS>();
  BuiltHive hive;
  registryFileParser parser;

  explicit Fixture(const HiveSpec& spec) {
    hive = BuildHive(spec);
    fs->Add("/hive", hive.bytes);
    auto p = newSingleRegistryFileParser(fs, "/hive");
    EXPECT_TRUE(p.ok()) << p.error().Message();
    if (p.ok()) parser = std::move(*p);
  }
  void Rebuild() {
    fs->Add("/hive", hive.bytes);
    auto p = newSingleRegistryFileParser(fs, "/hive");
    EXPECT_TRUE(p.ok()) << p.error().Message();
    if (p.ok()) parser = std::move(*p);
  }
  Key Open(const std::string& path) {
    auto k = parser.OpenKey(path);
    EXPECT_TRUE(k.ok()) << path << ": " << k.error().Message();
    return std::move(*k);
  }
};

// Checks on success and failure alike that no file is left open. A default Error stands for
// success.
Error OpenError(const std::string& bytes) {
  auto fs = std::make_shared<MemFS>();
  fs->Add("/h", bytes);
  auto p = newSingleRegistryFileParser(fs, "/h");
  EXPECT_EQ(fs->OpenFiles(), 0);
  return p.ok() ? Error() : p.error();
}

TEST(HiveFile, BaseBlockValidation) {
  BuiltHive good = BuildHive(Spec(K("ROOT")));
  EXPECT_THAT(OpenError(good.bytes), IsOk());

  // One byte short of 4096 reads as an unexpected EOF, while a file with no bytes at all gives a
  // plain EOF.
  EXPECT_EQ(OpenError(good.bytes.substr(0, 4095)).Message(), "failed to read base block: unexpected EOF");
  EXPECT_EQ(OpenError("").Message(), "failed to read base block: EOF");

  std::string sig = good.bytes;
  // The edit spoils the checksum as well, so the message shows that the signature is tested first.
  sig[2] = 'x';
  EXPECT_EQ(OpenError(sig).Message(), "given signature: rexf does not match expected signature: regf");

  HiveSpec broken = Spec(K("ROOT"));
  broken.breakChecksum = true;
  EXPECT_TRUE(OpenError(BuildHive(broken).bytes).Message().starts_with("checksum mismatch. (expected: "));
}

TEST(HiveFile, ChecksumHasNoSpecialCaseForZero) {
  BuiltHive h = BuildHive(Spec(K("ROOT")));
  // Make the 127 words XOR to 0 through an ignored field, then store 1.
  std::uint32_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= LE32(h.bytes.data() + 4 * i);
  // XORing x into one word that already takes part turns the total into x ^ x = 0.
  h.Put32(176, LE32(h.bytes.data() + 176) ^ x);
  // Offset 508 lies just past the 127 words (127 * 4 = 508), so changing it leaves the computed
  // sum at 0.
  h.Put32(508, 1);
  EXPECT_EQ(OpenError(h.bytes).Message(), "checksum mismatch. (expected: 1, actual: 0)");
  h.Put32(508, 0);
  EXPECT_THAT(OpenError(h.bytes), IsOk());
}

TEST(HiveFile, OpenErrorsAreReturnedUnchanged) {
  auto fs = std::make_shared<MemFS>();
  auto p = newSingleRegistryFileParser(fs, "/missing");
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().Is(ErrNotExist()));
  EXPECT_EQ(p.error().Message(), "open /missing: no such file or directory");
}

TEST(HiveFile, KeyHoldsItsFileOpenUntilClosed) {
  Fixture f(Spec(K("ROOT", {}, {K("A")})));
  EXPECT_EQ(f.fs->OpenFiles(), 0);
  Key k = f.Open("HKLM\\A");
  EXPECT_EQ(f.fs->OpenFiles(), 1);
  k.Close();
  EXPECT_EQ(f.fs->OpenFiles(), 0);
  // The file was opened before the lookup failed, so the count of 0 afterwards shows that openKey
  // closed it.
  EXPECT_THAT(f.parser.OpenKey("HKLM\\B"), ErrorIs(ErrKeyNotFound()));
  EXPECT_EQ(f.fs->OpenFiles(), 0);
}

TEST(SubkeyLists, EveryListFormResolves) {
  // lf and lh elements carry a hint or hash of the name, li elements just an offset, so the last
  // form leaves the picking to findSubkey's exact compare.
  for (ListKind kind : {ListKind::LF, ListKind::LH, ListKind::LI}) {
    Fixture f(Spec(K("ROOT", {}, {K("Alpha"), K("Beta"), K("Microsoft")}, kind)));
    Key k = f.Open("SOFTWARE\\Microsoft");
    EXPECT_EQ(k.node().GetKeyName(), "Microsoft");
    auto names = f.Open("SOFTWARE").GetAllSubKeyNames();
    ASSERT_THAT(names, IsOk());
    EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "Beta", "Microsoft"}));
  }
}

TEST(SubkeyLists, IndexRootConcatenatesChildrenInOrder) {
  HiveKey root = K("ROOT", {}, {K("a1"), K("a2"), K("b1"), K("b2")});
  root.indexRoot = {ListKind::LF, ListKind::LH};
  Fixture f(Spec(root));
  ViewReaderAt r(f.hive.bytes);
  auto nodes = GetSubKeyNodeCells(r, f.hive.listOffsets.at(""), std::nullopt);
  ASSERT_THAT(nodes, IsOk());
  std::vector<std::string> names;
  for (auto& n : *nodes) names.push_back(n->GetKeyName());
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_EQ(f.Open("X\\b2").node().GetKeyName(), "b2");
  // GetSubKeyNodeCells makes no exact compare, so a single result shows that the lists' own tests
  // rejected the other three names.
  auto filtered = GetSubKeyNodeCells(r, f.hive.listOffsets.at(""), "a2");
  ASSERT_THAT(filtered, IsOk());
  ASSERT_EQ(filtered->size(), 1u);  // "lf" hint "a2" and "lh" hash narrow to one
}

TEST(SubkeyLists, SelfReferenceIsAnErrorNotAHang) {
  HiveKey root = K("ROOT", {}, {K("a"), K("b")});
  root.indexRoot = {ListKind::LI, ListKind::LI};
  Fixture f(Spec(root));
  const std::uint32_t ri = f.hive.listOffsets.at("");
  f.hive.Put32(BuiltHive::DataPos(ri) + 4, ri);  // first child is the ri itself
  ViewReaderAt r(f.hive.bytes);
  auto nodes = GetSubKeyNodeCells(r, ri, std::nullopt);
  ASSERT_FALSE(nodes.ok());
  // The root list is recorded at depth 0 and met again at depth 1, hence the same offset in the
  // wrapper and in the inner message.
  EXPECT_EQ(nodes.error().Message(),
            Sprintf("failed to parse child leaf cell at offset %d: subkey list at offset %d is referenced more than once",
                    ri, ri));
  // Two children naming the same list are refused the same way.
  f.hive.Put32(BuiltHive::DataPos(ri) + 4, LE32(f.hive.bytes.data() + BuiltHive::DataPos(ri) + 8));
  // The first element now equals the second, so the first visit passes and the repeat is refused.
  EXPECT_THAT(GetSubKeyNodeCells(r, ri, std::nullopt), HasMessage(HasSubstr("is referenced more than once")));
}

TEST(SubkeyLists, NoListIsNotAllocated) {
  Fixture f(Spec(K("ROOT", {}, {K("Leaf")})));
  ViewReaderAt r(f.hive.bytes);
  // The raw walk reports this offset as not allocated, whereas GetAllSubKeyNames on a key without
  // children gives an empty list and no error.
  auto nodes = GetSubKeyNodeCells(r, 0xFFFFFFFFu, std::nullopt);
  ASSERT_FALSE(nodes.ok());
  EXPECT_TRUE(nodes.error().Is(ErrCellNotAllocated()));
  EXPECT_EQ(nodes.error().Message(), "failed to read subkey list cell: cell is not allocated");
  auto names = f.Open("S\\Leaf").GetAllSubKeyNames();
  ASSERT_THAT(names, IsOk());
  EXPECT_TRUE(names->empty());
}

// The vk cell decodes without error, so the failure comes from walkSubkeyList finding neither an
// index root nor a leaf.
TEST(SubkeyLists, ListPointingAtAValue) {
  Fixture f(Spec(K("ROOT", {Dword("v", 1)}, {K("A")})));
  const std::uint32_t vk = f.hive.valueOffsets.at(":v");
  ViewReaderAt r(f.hive.bytes);
  auto nodes = GetSubKeyNodeCells(r, vk, std::nullopt);
  ASSERT_FALSE(nodes.ok());
  EXPECT_EQ(nodes.error().Message(), Sprintf("type of cell for sub key list is unexpected at offset %d: cell type: vk", vk));
}

TEST(SubkeyLists, ElementPointingAtAValue) {
  Fixture f(Spec(K("ROOT", {Dword("v", 1)}, {K("A")}, ListKind::LI)));
  const std::uint32_t vk = f.hive.valueOffsets.at(":v");
  // Position 4 is the first element, after the two-byte signature and the two-byte count. The list
  // itself stays valid, so the error comes from decoding the node it names.
  f.hive.Put32(BuiltHive::DataPos(f.hive.listOffsets.at("")) + 4, vk);
  ViewReaderAt r(f.hive.bytes);
  auto nodes = GetSubKeyNodeCells(r, f.hive.listOffsets.at(""), std::nullopt);
  ASSERT_FALSE(nodes.ok());
  EXPECT_EQ(nodes.error().Message(),
            Sprintf("failed to parse key node cell at offset %d: expected cell type KeyNodeCell at offset %d, got cell "
                    "signature: vk",
                    vk, vk));
}

TEST(Values, StorageForms) {
  std::string big(20000, '\0');
  // The changing pattern makes lost or misordered segments show up in the comparison below.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  HiveValue inlineV = V("inline", 3, std::string("AB"));
  HiveValue cellV = V("cell", 3, std::string("12345"));
  HiveValue bigV = V("big", 3, big);
  HiveValue empty = V("empty", 1, "");
  for (std::uint32_t minor : {3u, 5u}) {
    Fixture f(Spec(K("ROOT", {inlineV, cellV, bigV, empty})));
    // The fixture starts from the default minor version; the hive is then built again with the
    // minor under test.
    f.hive = BuildHive(Spec(K("ROOT", {inlineV, cellV, bigV, empty}), minor));
    f.Rebuild();
    Key k = f.Open("R");
    registryValue in = k.getRegistryValue("inline");
    ASSERT_THAT(in.err, IsOk());
    EXPECT_EQ(in.data, "AB");
    EXPECT_EQ(in.type, 3u);
    registryValue c = k.getRegistryValue("cell");
    EXPECT_EQ(c.data, "12345");  // cell slack is not part of the value
    registryValue b = k.getRegistryValue("big");
    ASSERT_TRUE(b.err.ok()) << b.err.Message();
    EXPECT_EQ(b.data, big) << "minor " << minor;
    registryValue e = k.getRegistryValue("empty");
    ASSERT_THAT(e.err, IsOk());
    EXPECT_EQ(e.data, "");
    // Declared with type 1, but an empty value comes back as type 0.
    EXPECT_EQ(e.type, 0u);
    // Which form the writer used, checked from the hive itself.
    const std::uint32_t dataOff = LE32(f.hive.bytes.data() + BuiltHive::DataPos(f.hive.valueOffsets.at(":big")) + 8);
    // The same 20000 bytes sit behind a db record under minor 5 and directly in a data cell under
    // minor 3.
    EXPECT_EQ(f.hive.bytes.substr(BuiltHive::DataPos(dataOff), 2) == "db", minor == 5);
    k.Close();
  }
}

TEST(Values, InlineFromDataOffsetBytes) {
  Fixture f(Spec(K("ROOT", {V("v", 3, "zzzz")})));
  const std::size_t vk = BuiltHive::DataPos(f.hive.valueOffsets.at(":v"));
  // The top bit of the size marks inline data and the rest is its length: here 2 bytes, taken from
  // the offset field, whose little-endian bytes are 41 42 00 00, so AB.
  f.hive.Put32(vk + 4, 0x80000002u);
  f.hive.Put32(vk + 8, 0x00004241u);
  f.Rebuild();
  registryValue v = f.Open("R").getRegistryValue("v");
  ASSERT_THAT(v.err, IsOk());
  EXPECT_EQ(v.data, "AB");
  f.hive.Put32(vk + 4, 0x80000005u);
  f.Rebuild();
  EXPECT_THAT(f.Open("R").getRegistryValue("v").err, HasMessage("inline value data of 5 bytes does not fit in 4 bytes"));
}

TEST(Values, BigDataNeverExceedsTheDeclaredSize) {
  std::string big(40000, 'x');
  Fixture f(Spec(K("ROOT", {V("big", 3, big)})));
  // Point every segment at the first one and claim many segments.
  const std::size_t vk = BuiltHive::DataPos(f.hive.valueOffsets.at(":big"));
  const std::uint32_t db = LE32(f.hive.bytes.data() + vk + 8);
  const std::uint32_t list = LE32(f.hive.bytes.data() + BuiltHive::DataPos(db) + 4);
  const std::uint32_t first = LE32(f.hive.bytes.data() + BuiltHive::DataPos(list));
  f.hive.Put32(BuiltHive::DataPos(list) + 4, first);
  f.hive.Put32(BuiltHive::DataPos(list) + 8, first);
  f.Rebuild();
  registryValue v = f.Open("R").getRegistryValue("big");
  ASSERT_TRUE(v.err.ok()) << v.err.Message();
  // Three list entries now name the same segment, yet the result stops at the declared 40000
  // bytes.
  EXPECT_EQ(v.data.size(), 40000u);
  // More segments than the list holds.
  f.hive.Put16(BuiltHive::DataPos(db) + 2, 60000);
  f.Rebuild();
  // 60000 offsets of four bytes would take 240000 bytes, far more than this list cell has.
  EXPECT_THAT(f.Open("R").getRegistryValue("big").err, HasMessage(HasSubstr("holds fewer than 60000 segments")));
}

TEST(Values, LookupIsCaseSensitiveAndFindsTheFirstMatch) {
  Fixture f(Spec(K("ROOT", {SZ("productname", "lower"), SZ("ProductName", "first"), SZ("ProductName", "second")})));
  Key k = f.Open("R");
  // The lower-case entry comes first in the list but does not match; of the two exact matches the
  // earlier wins.
  EXPECT_EQ(k.GetStringValue("ProductName")->Value, "first");
  registryValue missing = k.getRegistryValue("PRODUCTNAME");
  EXPECT_EQ(missing.err.Message(), "value 'PRODUCTNAME' not found");
}

TEST(Values, TombstonedValue) {
  HiveValue gone = Dword("Gone", 9);
  gone.tombstoned = true;
  Fixture f(Spec(K("ROOT", {gone})));
  registryValue v = f.Open("R").getRegistryValue("Gone");
  ASSERT_FALSE(v.err.ok());
  EXPECT_TRUE(v.err.Is(ErrKeyValueTombstoned()));
  EXPECT_EQ(v.err.Message(), "value Gone is deleted: key value is tombstoned");
  // The type is filled in even though the lookup returns an error.
  EXPECT_EQ(v.type, 4u);
}

TEST(Values, ValueListErrors) {
  Fixture f(Spec(K("ROOT", {Dword("a", 1)}, {K("NoValues")})));
  registryValue none = f.Open("R\\NoValues").getRegistryValue("a");
  EXPECT_TRUE(none.err.Is(ErrCellNotAllocated()));
  EXPECT_EQ(none.err.Message(), "failed to parse value list at offset 4294967295: cell is not allocated");
  // A value count far beyond the list neither wraps nor reads past it.
  f.hive.Put32(BuiltHive::DataPos(f.hive.keyOffsets.at("")) + 36, 0x40000001u);
  f.Rebuild();
  // A 32-bit product 0x40000001 * 4 would wrap to 4, exactly the size of a one-entry list, and
  // pass for valid; the error shows that it does not.
  EXPECT_EQ(f.Open("R").getRegistryValue("a").err.Message(), "failed to parse value list: unexpected data size");
}

TEST(Values, UnicodeNames) {
  // The names hold bytes outside ASCII, so path lookup and value lookup both depend on the stored
  // names being turned into the same UTF-8.
  HiveValue v = Dword("symbols $\xC2\xA3\xE2\x82\xAC", 7);
  HiveKey k = K("weird\xE2\x84\xA2", {v});
  Fixture f(Spec(K("ROOT", {}, {k})));
  Key key = f.Open("R\\weird\xE2\x84\xA2");
  EXPECT_EQ(key.GetIntegerValue("symbols $\xC2\xA3\xE2\x82\xAC")->Value, 7u);
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser

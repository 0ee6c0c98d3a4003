/*
 * Tests path splitting, key lookup, the typed getters and key tombstones on a single hive. Fixture
 * tests first call Load, which builds a hive from a description, puts it into an in-memory file
 * system and parses it, and then open keys through the parser. Many error texts are compared word
 * for word, so rewording a message in the reader means changing it here as well. The count of open
 * files shows whether failed lookups release the hive.
 */
#include "internal/windows/registry/regfparser/key.h"

#include <gtest/gtest.h>

#include "internal/windows/registry/regfparser/regfparser.h"
#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/memfs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::ErrorIs;
using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix::windows::registry::regfparser {
namespace {

using namespace windowstest;

// Each Load replaces both fields, so one test can go through several hives in turn.
class KeyTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function that returns void, so the parser is handed over through a field.
  void Load(const HiveSpec& spec) {
    fs = std::make_shared<MemFS>();
    fs->Add("/SOFTWARE", BuildHive(spec).bytes);
    auto p = newSingleRegistryFileParser(fs, "/SOFTWARE");
    ASSERT_TRUE(p.ok()) << p.error().Message();
    parser = std::move(*p);
  }
  std::shared_ptr<MemFS> fs;
  registryFileParser parser;
};

// Empty components are dropped, and so is the first one that remains, which stands for the hive.
TEST(SplitKeyPath, Cases) {
  using V = std::vector<std::string>;
  EXPECT_EQ(*splitRegistryKeyIntoComponents("\\\\SOFTWARE\\\\Microsoft\\"), V{"Microsoft"});
  // The hive name alone gives an empty list, which means the root key and is not an error.
  EXPECT_EQ(*splitRegistryKeyIntoComponents("SOFTWARE"), V{});
  // A forward slash is an ordinary character in a key name and does not split it.
  EXPECT_EQ(*splitRegistryKeyIntoComponents("HKLM\\a/b\\c"), (V{"a/b", "c"}));
  auto bad = splitRegistryKeyIntoComponents("\\\\\\");
  ASSERT_FALSE(bad.ok());
  // The message quotes the path with escapes, so the three backslashes of the input appear as six.
  EXPECT_EQ(bad.error().Message(), "a given registy key does not have any component: \"\\\\\\\\\\\\\"");
  EXPECT_THAT(splitRegistryKeyIntoComponents(""), HasMessage("a given registy key does not have any component: \"\""));
}

TEST_F(KeyTest, PathsResolve) {
  Load(Spec(K("ROOT", {SZ("AtRoot", "r")}, {K("Microsoft", {SZ("Name", "ms")}, {K("Windows NT", {}, {K("CurrentVersion")})})})));
  EXPECT_EQ(parser.OpenKey("\\\\SOFTWARE\\\\Microsoft\\")->node().GetKeyName(), "Microsoft");
  // A path with nothing after its first component opens the root key, whose values can be read
  // like those of any other.
  EXPECT_EQ(parser.OpenKey("SOFTWARE")->GetStringValue("AtRoot")->Value, "r");
  // The first component is never compared.
  EXPECT_EQ(parser.OpenKey("HKLM\\Microsoft")->GetStringValue("Name")->Value, "ms");
  EXPECT_THAT(parser.OpenKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), IsOk());
  auto bad = parser.OpenKey("\\");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid registry key path: a given registy key does not have any component: \"\\\\\"");
}

TEST_F(KeyTest, NamesCompareExactlyAndOneBytePerCharacterNamesAreLatin1) {
  HiveKey latin = K("caf\xC3\xA9");
  // Byte E9 is é in Latin-1. The reader turns it into the UTF-8 pair C3 A9, so the UTF-8 path
  // matches and the raw byte does not.
  latin.rawName = std::string("caf\xE9");  // one byte per character
  Load(Spec(K("ROOT", {}, {K("Microsoft"), latin})));
  auto wrongCase = parser.OpenKey("SOFTWARE\\microsoft");
  ASSERT_FALSE(wrongCase.ok());
  EXPECT_TRUE(wrongCase.error().Is(ErrKeyNotFound()));
  EXPECT_EQ(wrongCase.error().Message(), "failed to find subkey 'microsoft': key not found");
  EXPECT_THAT(parser.OpenKey("SOFTWARE\\caf\xC3\xA9"), IsOk());
  EXPECT_THAT(parser.OpenKey(std::string("SOFTWARE\\caf\xE9")), ErrorIs(ErrKeyNotFound()));
  // Microsoft has no subkey list at all, so this lookup fails with ErrCellNotAllocated, while a
  // list without the name gives ErrKeyNotFound.
  auto deeper = parser.OpenKey("SOFTWARE\\Microsoft\\Windows");
  ASSERT_FALSE(deeper.ok());
  EXPECT_TRUE(deeper.error().Is(ErrCellNotAllocated()));
  // Counts the failed lookups and also the key above that was dropped without a Close.
  EXPECT_EQ(fs->OpenFiles(), 0);
}

TEST_F(KeyTest, TypedGetters) {
  // Two terminated strings, then one more null unit that closes the list.
  std::string multi = U16("a", true) + U16("bc", true) + std::string(2, '\0');
  // The odd entries probe limits: dw3 and qw7 are one byte short of their types, multiNoEnd lacks
  // its last terminator, and szCut carries text after its null.
  Load(Spec(K("ROOT", {SZ("sz", "text"), ExpandSZ("exp", "%SystemRoot%\\x"), Dword("dw", 0xDEADBEEF),
                       Qword("qw", 0x0102030405060708ull), V("multi", 7, multi),
                       V("multiEmpty", 7, std::string(4, '\0')), V("multiNoEnd", 7, U16("a", true) + U16("b")),
                       V("dw3", 4, std::string("\x01\x02\x03", 3)), V("qw7", 11, std::string(7, '\x01')),
                       V("bin", 3, "raw"), V("szCut", 1, U16("ab", true) + U16("junk"))})));
  // The first component can be any name, so "S" opens the root.
  auto k = parser.OpenKey("S");
  ASSERT_THAT(k, IsOk());
  auto sz = k->GetStringValue("sz");
  EXPECT_EQ(sz->Value, "text");
  EXPECT_EQ(sz->Type, REG_SZ);
  auto exp = k->GetStringValue("exp");
  EXPECT_EQ(exp->Value, "%SystemRoot%\\x");  // references stay unexpanded
  EXPECT_EQ(exp->Type, REG_EXPAND_SZ);
  EXPECT_EQ(k->GetStringValue("szCut")->Value, "ab");
  EXPECT_EQ(k->GetStringValue("dw").error().Message(),
            "value 'dw' is neither a null-terminated string type nor a expandable string type");

  auto m = k->GetStringsValue("multi");
  EXPECT_EQ(m->Value, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(m->Type, REG_MULTI_SZ);
  // Four zero bytes begin with an empty string, which ends the list at once.
  EXPECT_TRUE(k->GetStringsValue("multiEmpty")->Value.empty());
  EXPECT_EQ(k->GetStringsValue("multiNoEnd")->Value, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(k->GetStringsValue("sz").error().Message(), "value 'sz' is not a multi-string type");

  auto dw = k->GetIntegerValue("dw");
  // The top bit is set, so a sign extension to 64 bits would show up here.
  EXPECT_EQ(dw->Value, 0xDEADBEEFu);
  EXPECT_EQ(dw->Type, REG_DWORD);
  auto qw = k->GetIntegerValue("qw");
  EXPECT_EQ(qw->Value, 0x0102030405060708ull);
  EXPECT_EQ(qw->Type, REG_QWORD);
  EXPECT_EQ(k->GetIntegerValue("dw3").error().Message(), "value 'dw3' is not an integer type");
  EXPECT_EQ(k->GetIntegerValue("qw7").error().Message(), "value 'qw7' is not an integer type");
  EXPECT_EQ(k->GetIntegerValue("bin").error().Message(), "value 'bin' is not an integer type");
  EXPECT_EQ(k->GetIntegerValue("absent").error().Message(), "value 'absent' not found");
  k->Close();
}

// With minor version 6 and flag 2, layer bits of 1 mark the key as deleted. The lookup then fails
// with the full path in its message, even though the key node is present.
TEST_F(KeyTest, TombstonedKeyInLayeredHiveIsNotFoundAlone) {
  HiveKey gone = K("Gone");
  gone.layeredKeyBits = 1;
  Load(Spec(K("ROOT", {}, {gone}), 6, 2));
  auto k = parser.OpenKey("SOFTWARE\\Gone");
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().Message(), "key: SOFTWARE\\Gone not found");
  EXPECT_EQ(fs->OpenFiles(), 0);
  // The same bits mean nothing without the layered-key flag.
  Load(Spec(K("ROOT", {}, {gone}), 6, 0));
  EXPECT_THAT(parser.OpenKey("SOFTWARE\\Gone"), IsOk());
  // Here the flag is set but minor version 5 is too old for it, so the bits are ignored again.
  Load(Spec(K("ROOT", {}, {gone}), 5, 2));
  EXPECT_THAT(parser.OpenKey("SOFTWARE\\Gone"), IsOk());
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser

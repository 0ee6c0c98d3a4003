/*
 * Tests how several hives stacked on each other act as one registry. Stack writes the given hives
 * to an in-memory file system and builds one parser over them, the first being the top layer; the
 * tests then open a key and check which layers, values and subkeys come through. Layer bits of 1
 * hide a key together with the layers below, while 2 and 3 keep it but cut off the layers below.
 * Open file counts check that unused layers are released.
 */
#include "internal/windows/registry/regfparser/layeredregfparser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/memfs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix::windows::registry::regfparser {
namespace {

using namespace windowstest;

// Layered hives carry the layer bits only from version 1.6 with flag 2.
HiveSpec Layer(HiveKey root) { return Spec(std::move(root), 6, 2); }

// Works on its own copy and returns it, so a marked key can be nested directly inside K(...).
HiveKey Bits(HiveKey k, std::uint8_t bits) {
  k.layeredKeyBits = bits;
  return k;
}

// Builds ROOT\a\leaf with nothing beside it, so a test can vary the leaf alone.
HiveKey Path(const std::string& a, HiveKey leaf) { return K("ROOT", {}, {K(a, {}, {std::move(leaf)})}); }

class LayeredTest : public ::testing::Test {
 protected:
  // The order of the vector is the order of the layers: index 0 becomes /Hives/0 and is searched
  // first.
  LayeredRegistryFilesParser Stack(const std::vector<HiveSpec>& layers) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      std::string p = "/Hives/" + std::to_string(i);
      fs->Add(p, BuildHive(layers[i]).bytes);
      paths.push_back(p);
    }
    auto parser = NewRegistryFileParser(fs, paths);
    // EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value.
    EXPECT_TRUE(parser.ok()) << parser.error().Message();
    return std::move(*parser);
  }
  // googletest creates a new fixture for each test, so files and open counts do not carry over.
  std::shared_ptr<MemFS> fs = std::make_shared<MemFS>();
};

TEST_F(LayeredTest, KeyCollectsLayersTopFirst) {
  // The top layer lacks the key, so two of three layers take part and only two files stay open.
  // "v" comes from the upper of the two, and "onlyBase" falls through to the lower.
  auto p = Stack({Layer(K("ROOT")), Layer(Path("M", K("App", {SZ("v", "delta1")}))),
                  Layer(Path("M", K("App", {SZ("v", "base"), SZ("onlyBase", "b")})))});
  auto k = p.OpenKey("SOFTWARE\\M\\App");
  ASSERT_TRUE(k.ok()) << k.error().Message();
  ASSERT_EQ(k->layers().size(), 2u);
  EXPECT_EQ(k->layers()[0].block().MinorVersion, 6u);
  EXPECT_EQ(k->GetStringValue("v")->Value, "delta1");
  EXPECT_EQ(k->GetStringValue("onlyBase")->Value, "b");
  EXPECT_EQ(fs->OpenFiles(), 2);
  k->Close();
  EXPECT_EQ(fs->OpenFiles(), 0);
}

TEST_F(LayeredTest, TombstoneOnTopHidesEverything) {
  // Both lower layers hold the key, yet the mark on top ends the search before they count.
  auto p = Stack({Layer(Path("M", Bits(K("App"), 1))), Layer(Path("M", K("App"))), Layer(Path("M", K("App")))});
  auto k = p.OpenKey("SOFTWARE\\M\\App");
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().Message(), "key: SOFTWARE\\M\\App not found");
  EXPECT_EQ(fs->OpenFiles(), 0);
}

TEST_F(LayeredTest, TombstonedAncestorHidesTheKey) {
  // The mark sits on M, while App itself carries no bits.
  HiveKey top = K("ROOT", {}, {Bits(K("M", {}, {K("App")}), 1)});
  auto p = Stack({Layer(top), Layer(Path("M", K("App")))});
  EXPECT_THAT(p.OpenKey("SOFTWARE\\M\\App"), HasMessage("key: SOFTWARE\\M\\App not found"));
  // Without the bits the lower layer's key is found: the ancestor hid it.
  auto open = Stack({Layer(K("ROOT", {}, {K("M", {}, {K("App")})})), Layer(Path("M", K("App")))});
  auto k = open.OpenKey("SOFTWARE\\M\\App");
  ASSERT_THAT(k, IsOk());
  EXPECT_EQ(k->layers().size(), 2u);
  k->Close();
}

TEST_F(LayeredTest, SupersedingLayerStopsTheSearch) {
  // Both bit values keep the layer's own key and shut out the base, so one layer remains.
  for (std::uint8_t bits : {2, 3}) {
    auto p = Stack({Layer(K("ROOT")), Layer(Path("M", Bits(K("App", {SZ("v", "delta1")}), bits))),
                    Layer(Path("M", K("App", {SZ("v", "base"), SZ("onlyBase", "b")})))});
    auto k = p.OpenKey("SOFTWARE\\M\\App");
    ASSERT_THAT(k, IsOk());
    EXPECT_EQ(k->layers().size(), 1u);
    // The base layer does hold this value; it is missing because that layer was never added to the
    // key.
    EXPECT_EQ(k->GetStringValue("onlyBase").error().Message(), "value: onlyBase not found");
    k->Close();
  }
  // Semantics carried by an ancestor count too.
  HiveKey d1 = K("ROOT", {}, {Bits(K("M", {}, {K("App")}), 2)});
  auto p = Stack({Layer(d1), Layer(Path("M", K("App", {SZ("onlyBase", "b")})))});
  auto k = p.OpenKey("SOFTWARE\\M\\App");
  ASSERT_THAT(k, IsOk());
  EXPECT_EQ(k->layers().size(), 1u);
  k->Close();
}

TEST_F(LayeredTest, OldHivesNeverTombstoneKeys) {
  // The top hive has minor version 5, so its bit 1 is ignored and both layers count.
  auto p = Stack({Spec(Path("M", Bits(K("App"), 1)), 5, 2), Layer(Path("M", K("App")))});
  auto k = p.OpenKey("SOFTWARE\\M\\App");
  ASSERT_THAT(k, IsOk());
  EXPECT_EQ(k->layers().size(), 2u);
  k->Close();
}

TEST_F(LayeredTest, ValueSearchAcrossLayers) {
  // The deleted entry keeps its data "x", so the test would notice if the mark were overlooked.
  HiveValue tomb = SZ("gone", "x");
  tomb.tombstoned = true;
  auto p = Stack({Layer(Path("M", K("App", {tomb, Dword("typed", 1)}))),
                  Layer(Path("M", K("App", {SZ("gone", "base"), SZ("typed", "text")})))});
  auto k = p.OpenKey("SOFTWARE\\M\\App");
  ASSERT_THAT(k, IsOk());
  auto gone = k->GetStringValue("gone");
  ASSERT_FALSE(gone.ok());
  // The search stops at the deleted value and does not go on to "base". The caller sees the same
  // message as for a value that never existed.
  EXPECT_EQ(gone.error().Message(), "value: gone not found");
  // A value of another type above does not hide the right type below.
  EXPECT_EQ(k->GetStringValue("typed")->Value, "text");
  // For "typed", the integer getter stops at the top layer, while the string getter rejects the
  // DWORD there and finds "text" below.
  EXPECT_EQ(k->GetIntegerValue("typed")->Value, 1u);
  EXPECT_EQ(k->GetStringsValue("typed").error().Message(), "value: typed not found");
  k->Close();
}

TEST_F(LayeredTest, SubkeyNameUnion) {
  // Each name covers one case: x is deleted on top and hides the lower x, y is live on top and
  // outlives the mark below, and shared is listed once.
  HiveKey top = K("App", {}, {Bits(K("x"), 1), K("y"), K("shared")});
  HiveKey base = K("App", {}, {K("x"), Bits(K("y"), 1), K("shared"), K("baseOnly")});
  auto p = Stack({Layer(Path("M", top)), Layer(Path("M", base))});
  auto k = p.OpenKey("SOFTWARE\\M\\App");
  ASSERT_THAT(k, IsOk());
  auto names = k->GetAllSubKeyNames();
  ASSERT_THAT(names, IsOk());
  std::vector<std::string> got = *names;
  // Sorted because the test is about which names appear, not their order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"baseOnly", "shared", "y"}));
  k->Close();
}

TEST_F(LayeredTest, KeyWithoutSubkeysListsNothing) {
  auto p = Stack({Layer(Path("M", K("Leaf"))), Layer(Path("M", K("Leaf")))});
  auto k = p.OpenKey("SOFTWARE\\M\\Leaf");
  ASSERT_THAT(k, IsOk());
  auto names = k->GetAllSubKeyNames();
  ASSERT_THAT(names, IsOk());
  EXPECT_TRUE(names->empty());
  k->Close();
}

// A stack without hives can be built but holds no key. The path is still checked, so a lone
// backslash gives the path error and not "not found".
TEST_F(LayeredTest, NoLayersFindNothing) {
  auto p = Stack({});
  auto k = p.OpenKey("SOFTWARE\\M");
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().Message(), "key: SOFTWARE\\M not found");
  EXPECT_EQ(p.OpenKey("\\").error().Message(),
            "invalid registry key path: a given registy key does not have any component: \"\\\\\"");
}

// Files are read in the given order, so the error is about /bad and /missing is not reached. Its
// 10 bytes are too short for a base block, hence the unexpected EOF.
TEST_F(LayeredTest, FirstBadFileFailsConstruction) {
  fs->Add("/good", BuildHive(Layer(K("ROOT"))).bytes);
  fs->Add("/bad", "not a hive");
  auto p = NewRegistryFileParser(fs, {"/good", "/bad", "/missing"});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "failed to read base block: unexpected EOF");
  // The good hive that was opened first has to be released as well.
  EXPECT_EQ(fs->OpenFiles(), 0);
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser

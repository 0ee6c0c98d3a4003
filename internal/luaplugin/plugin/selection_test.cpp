/*
 * Holds the indexed lookups to one yardstick: whatever a FileSelection answers must equal what
 * testing every path one by one gives. The first tests run both ways over a list of awkward paths
 * and over a large, repetitive one, and ask again so that the index answers too. The later tests
 * follow a SharedSelection through binding, querying and binding again, and end with real Lua
 * calls that go through it.
 */
#include "internal/luaplugin/plugin/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/plugintest.h"

namespace kestrix::luaplugin::plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Paths that trip a lookup: backslashes, no separator at all, names that
// differ only in case, non-ASCII and broken UTF-8, repeats, trailing dots.
const artifacts::FileList& trickyList() {
  // Tests name entries by position (0 to 6 and 24), so new paths belong at the end. A static,
  // because each FileSelection keeps a pointer to its list. The literals with a lone \xC3 are
  // split since a hex escape would otherwise swallow the following A or a as another digit.
  static const artifacts::FileList v = {
      "/app/package.json",
      "/app/node_modules/puppeteer/package.json",
      "C:\\Users\\x\\resources\\app\\package.json",
      "/srv/resources\\app/package.json",
      "package.json",
      "/opt/jdk/release",
      "/opt/jdk/RELEASE",
      "/opt/jdk/bin/release.sh",
      "/a/b/Jenkins.WAR",
      "/a/b/jenkins.war",
      "/a/b/JENKINS.war.bak",
      "/x/\xC3\x84rger.txt",
      "/x/\xC3\xA4rger.txt",
      "/x/\xE2\x84\xAA",  // KELVIN SIGN, lowers to ASCII k
      "/x/k",
      "/x/\xC3" "A.TXT",  // broken UTF-8 keeps its bytes
      "/x/\xC3" "a.txt",
      "/x/trailing.",
      "/x/dir/",
      "/usr/include/openssl/opensslv.h",
      "/usr/include/xopenssl/opensslv.h",
      "/usr/include/ap_release.h",
      "/usr/include/my_ap_release.h",
      "/srv/wp-includes/version.php",
      "/app/package.json",
      "",
      "noseparator",
      "/p/lib/foo.jar",
      "/p/lib/foo.JAR",
      "/p/lib/a.b.c.tar.gz",
  };
  return v;
}

std::vector<std::size_t> linear(const artifacts::FileList& list, const FileQuery& q) {
  // With a null selection SelectFiles has no index to use and tests every path, which makes this
  // the reference answer.
  return SelectFiles(list, nullptr, q);
}

TEST(FileSelectionTest, LookupsGiveWhatTestingEveryPathGives) {
  struct tc {
    FileQuery::Kind kind;
    std::vector<std::string> values;
  };
  // Some answers to know: the name "" fits both "/x/dir/" and the empty path; "K" without case
  // fits "/x/k" and the KELVIN SIGN path, while "k" by exact name fits "/x/k" alone. Repeated
  // values and empty value lists are there on purpose.
  const std::vector<tc> cases = {
      {FileQuery::kName, {"package.json"}},
      {FileQuery::kName, {"release", "release", "jenkins.war"}},
      {FileQuery::kName, {"", "noseparator", "k", "\xE2\x84\xAA"}},
      {FileQuery::kName, {"app\\package.json", "missing"}},
      {FileQuery::kName, {}},
      {FileQuery::kNameIcase, {"Jenkins.war", "RELEASE"}},
      {FileQuery::kNameIcase, {"\xC3\xA4rger.TXT", "K"}},
      {FileQuery::kNameIcase, {"\xC3" "a.txt", "\xC3" "A.txt", "jenkins.war.BAK"}},
      {FileQuery::kNameIcase, {"", "PACKAGE.JSON"}},
      {FileQuery::kSuffix, {"resources/app/package.json", "resources\\app\\package.json"}},
      {FileQuery::kSuffix, {"node_modules/puppeteer/package.json", "/release"}},
      {FileQuery::kSuffix, {"openssl/opensslv.h", "ap_release.h", "wp-includes/version.php"}},
      {FileQuery::kSuffix, {".jar", ".gz", ".tar.gz"}},
      {FileQuery::kSuffix, {"."}},
      {FileQuery::kSuffix, {"/"}},
      {FileQuery::kSuffix, {"json", "ease", "k"}},  // nothing to anchor a lookup
      {FileQuery::kSuffix, {""}},
      {FileQuery::kSuffix, {}},
  };
  const auto& list = trickyList();
  FileSelection sel(list);
  ASSERT_TRUE(sel.Covers(list));
  // The first query of a kind tests each path, later ones look up the index.
  for (int round = 0; round < 2; ++round) {
    // In round 0 the first case of each kind is answered by the plain pass, so only round 1 puts
    // those three cases to the index.
    for (const auto& c : cases) {
      FileQuery q(c.kind, c.values);
      EXPECT_EQ(sel.Select(q), linear(list, q)) << "kind " << c.kind << ", first value "
                                                << (c.values.empty() ? "(none)" : c.values[0]);
    }
  }
}

TEST(FileSelectionTest, AnswersInListOrderOnceEach) {
  const auto& list = trickyList();
  FileSelection sel(list);
  // Both suffixes fit the first path; repeats of a path in the list stay.
  EXPECT_THAT(sel.Select(FileQuery(FileQuery::kSuffix, {"/package.json", "app/package.json"})),
              ElementsAre(0, 1, 2, 3, 24));
  EXPECT_THAT(sel.Select(FileQuery(FileQuery::kNameIcase, {"release"})), ElementsAre(5, 6));
  // Only the path has its backslashes read as slashes, not the suffix, so a suffix written with
  // backslashes fits nothing, not even the path at position 2.
  EXPECT_THAT(sel.Select(FileQuery(FileQuery::kSuffix, {"\\app\\package.json"})), IsEmpty());
}

TEST(FileSelectionTest, ManyPathsSharingBuckets) {
  // More names than buckets can keep apart.
  artifacts::FileList list;
  // Each directory gets file0 to file59 three times and file60 to file69 twice, so 10000 paths
  // share 70 names. file7.txt must come back 150 times, and go.mod once, from the last position,
  // 10000.
  for (int d = 0; d < 50; ++d) {
    for (int f = 0; f < 200; ++f) list.push_back("/top" + std::to_string(d) + "/file" + std::to_string(f % 70) + ".txt");
  }
  list.push_back("/top1/go.mod");
  FileSelection sel(list);
  for (int round = 0; round < 2; ++round) {
    for (const auto& q : {FileQuery(FileQuery::kName, {"file7.txt", "go.mod"}), FileQuery(FileQuery::kSuffix, {".txt"}),
                          FileQuery(FileQuery::kNameIcase, {"FILE69.TXT"}), FileQuery(FileQuery::kSuffix, {"0.txt"})}) {
      EXPECT_EQ(sel.Select(q), linear(list, q));
    }
  }
}

TEST(SharedSelectionTest, OneIndexPerScanAndNoneForAnotherTarget) {
  plugintest::HostTarget a, b;
  a.Files = {"/a/go.mod"};
  b.Files = {"/b/go.mod"};
  SharedSelection shared;
  EXPECT_EQ(shared.For(a), nullptr);  // nothing bound yet
  shared.Bind(&a);
  // No query has come between the two calls, so this must not start a new scan.
  shared.Bind(&a);  // the next plug-in of the same scan
  auto first = shared.For(a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shared.For(a), first);
  EXPECT_EQ(shared.For(b), nullptr);

  // The same target bound again after queries is a new scan: its list may be new.
  a.Files = {"/c/go.mod"};
  shared.Bind(&a);
  auto second = shared.For(a);
  ASSERT_NE(second, nullptr);
  // first still holds the old selection, so the new one cannot reuse its address and differing
  // pointers do mean a new object.
  EXPECT_NE(second, first);
  EXPECT_THAT(SelectFiles(a.Files, second.get(), FileQuery(FileQuery::kName, {"go.mod"})), ElementsAre(0));
}

TEST(SharedSelectionTest, ListChangedUnderTheIndexIsTestedPathByPath) {
  artifacts::FileList list = {"/a/go.mod"};
  FileSelection sel(list);
  list.push_back("/b/go.mod");
  EXPECT_FALSE(sel.Covers(list));
  // The selection was made from one path; position 1 can only appear if SelectFiles turns it down
  // and walks the list.
  EXPECT_THAT(SelectFiles(list, &sel, FileQuery(FileQuery::kName, {"go.mod"})), ElementsAre(0, 1));
}

TEST(SharedSelectionTest, PluginQueriesThroughTheSharedIndex) {
  plugintest::HostTarget target;
  target.Files = {"/no/such/dir/Cargo.lock", "/no/such/dir/cargo.LOCK", "/no/such/x.json"};
  auto shared = std::make_shared<SharedSelection>();
  shared->Bind(&target);
  plugintest::Snippets vm;
  registerArtifactFunctions(vm.L, &target, nullptr, "[test]", shared);
  EXPECT_EQ(vm.Eval("kestrix.find_files_by_name_icase({'CARGO.lock'})"),
            "{/no/such/dir/Cargo.lock,/no/such/dir/cargo.LOCK}");
  EXPECT_EQ(vm.Eval("kestrix.find_files_by_suffix({'.json'})"), "{/no/such/x.json}");
  EXPECT_NE(shared->For(target), nullptr);
}

}  // namespace
}  // namespace kestrix::luaplugin::plugin

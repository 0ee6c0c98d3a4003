// Real hive files made by Windows and by Debian's hivex tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "internal/windows/registry/regfparser/layeredregfparser.h"
#include "internal/windows/windowstest/memfs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::windows::registry::regfparser {
namespace {

using namespace windowstest;

// Ends in a slash so that tests can append bare file names.
const std::string kFixtures = std::string(KX_TESTDATA_DIR) + "/";
constexpr const char* kHivexregedit = "hivexregedit (Debian libwin-hivex-perl) is not installed";

// Whatever the sample, its bytes go to the path of the SOFTWARE hive, so the tests open them all
// under the root name SOFTWARE.
std::shared_ptr<MemFS> FromBytes(const std::string& bytes) {
  auto fs = std::make_shared<MemFS>();
  fs->Add("/Windows/System32/config/SOFTWARE", bytes);
  return fs;
}

std::shared_ptr<MemFS> Load(const std::string& name) {
  std::string bytes = ReadHostFile(kFixtures + name);
  // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this function
  // has to return one. A missing sample is recorded as a failure and the test goes on with an
  // empty file.
  EXPECT_FALSE(bytes.empty()) << "missing sample " << kFixtures + name;
  return FromBytes(bytes);
}

// Asks the shell for the command; only the exit status counts, so the output is thrown away.
bool HaveHivexregedit() { return std::system("command -v hivexregedit >/dev/null 2>&1") == 0; }

// uninstall.reg merged into a copy of the minimal hive by hivexregedit;
// empty when the merge failed.
std::string MergedSoftwareHive() {
  // The process ID keeps test processes that run side by side out of each other's folder. Calls
  // within one process reuse the same path, which works because the folder is removed at the end.
  std::string dir = std::filesystem::temp_directory_path() / ("kx-hive-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string hive = dir + "/SOFTWARE";
  std::filesystem::copy_file(kFixtures + "minimal", hive, std::filesystem::copy_options::overwrite_existing);
  // The copy can inherit a read-only mode from the sample, and the merge has to write into it.
  std::filesystem::permissions(hive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Paths are ours (temporary folder, test data folder): no quoting needed beyond this.
  std::string cmd = "hivexregedit --merge '" + hive + "' '" + kFixtures + "uninstall.reg' >/dev/null 2>&1";
  // The hive is read back before its folder is deleted.
  std::string bytes = std::system(cmd.c_str()) == 0 ? ReadHostFile(hive) : "";
  std::filesystem::remove_all(dir);
  return bytes;
}

TEST(RealHives, UninstallKeys) {
  if (!HaveHivexregedit()) GTEST_SKIP() << kHivexregedit;
  std::string merged = MergedSoftwareHive();
  // An empty result means the merge failed although the tool is present, so this is a failure and
  // not a skip.
  ASSERT_FALSE(merged.empty()) << "hivexregedit could not merge uninstall.reg";
  auto fs = FromBytes(merged);
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto u = p->OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  ASSERT_TRUE(u.ok()) << u.error().Message();
  auto names = u->GetAllSubKeyNames();
  ASSERT_THAT(names, IsOk());
  // Sorted so that the check does not depend on the order in the hive; the brace sorts after
  // digits and letters.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"7-Zip", "KB5005565", "NoVersion", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"}));
  u->Close();

  auto app = p->OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  ASSERT_THAT(app, IsOk());
  EXPECT_EQ(app->GetStringValue("DisplayName")->Value, "Scout Sample App");
  EXPECT_EQ(app->GetStringValue("InstallLocation")->Value, "C:\\Program Files\\Scout");
  EXPECT_EQ(app->GetIntegerValue("EstimatedSize")->Value, 1024u);
  app->Close();

  auto np = p->OpenKey("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Notepad++");
  ASSERT_THAT(np, IsOk());
  // The string getter also accepts a value of type 2 and reports that number next to the text.
  auto ver = np->GetStringValue("DisplayVersion");
  EXPECT_EQ(ver->Value, "8.5");
  EXPECT_EQ(ver->Type, 2u);
  np->Close();

  auto nov = p->OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoVersion");
  // The key exists but lacks the value, so the error has to come from the value lookup.
  EXPECT_EQ(nov->GetStringValue("DisplayVersion").error().Message(), "value: DisplayVersion not found");
  nov->Close();
  // The parser is still alive here, so the count reaches zero only if closing the keys releases
  // the hive files.
  EXPECT_EQ(fs->OpenFiles(), 0);
}

TEST(RealHives, MinimalHasAnEmptyRoot) {
  auto fs = Load("minimal");
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto root = p->OpenKey("SOFTWARE");
  ASSERT_THAT(root, IsOk());
  // The root node carries its own stored name, yet it was opened as SOFTWARE: the stored name of
  // the root plays no part in the lookup.
  EXPECT_EQ(root->layers()[0].node().GetKeyName(), "$$$PROTO.HIV");
  EXPECT_TRUE(root->GetAllSubKeyNames()->empty());
  root->Close();
}

TEST(RealHives, SpecialNames) {
  auto fs = Load("special");
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto root = p->OpenKey("SOFTWARE");
  auto names = root->GetAllSubKeyNames();
  ASSERT_THAT(names, IsOk());
  std::sort(names->begin(), names->end());
  // Names stored one byte per character are Latin-1, an embedded zero
  // included: they come out as UTF-8.
  EXPECT_EQ(*names, (std::vector<std::string>{"abcd_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "weird\xE2\x84\xA2",
                                              std::string("zero\0key", 8)}));
  root->Close();
  // The path is UTF-8 while the hive holds these letters one byte each, so the lookup must compare
  // decoded names, not stored bytes.
  auto umlauts = p->OpenKey("SOFTWARE\\abcd_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F");
  ASSERT_TRUE(umlauts.ok()) << umlauts.error().Message();
  umlauts->Close();
  // The last character, U+2122, is above U+00FF and cannot be stored as one byte; such a name has
  // to be found as well.
  auto weird = p->OpenKey("SOFTWARE\\weird\xE2\x84\xA2");
  ASSERT_THAT(weird, IsOk());
  // The same holds for value names: this one mixes U+00A3, which fits in one byte, with currency
  // signs that do not.
  auto v = weird->GetIntegerValue("symbols $\xC2\xA3\xE2\x82\xA4\xE2\x82\xA7\xE2\x82\xAC");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->Value, 0u);
  weird->Close();
}

TEST(RealHives, ValueDataIsCutToItsDeclaredSize) {
  auto fs = Load("rlenvalue_test_hive");
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto k = p->OpenKey("SOFTWARE\\ModerateValueParent");
  ASSERT_TRUE(k.ok()) << k.error().Message();
  const std::string pattern = "0123456789ABCDEF0123456789ABCDEF";
  // The sizes run from 3 bytes, less than the four that DataOffset could hold inline, to 33, one
  // more than the pattern.
  for (int n : {3, 16, 30, 31, 32, 33}) {
    // Asks the layer directly, below the typed getters, to see the raw bytes and the type number.
    registryValue v = k->layers()[0].getRegistryValue(std::to_string(n) + "Bytes");
    ASSERT_TRUE(v.err.ok()) << n << ": " << v.err.Message();
    EXPECT_EQ(v.type, 3u);
    // The pattern has 32 characters: 30 expects its first 30, and 33 expects all of it plus the
    // "0" with which it starts over.
    EXPECT_EQ(v.data, pattern.substr(0, std::min<int>(n, 32)) + (n > 32 ? "0" : "")) << n;
  }
  k->Close();
}

TEST(RealHives, EveryFixtureOpens) {
  std::vector<std::pair<std::string, std::shared_ptr<MemFS>>> hives;
  for (const char* name : {"minimal", "special", "rlenvalue_test_hive"}) hives.emplace_back(name, Load(name));
  // The merged hive joins only where the tool is installed; the three stored samples are checked
  // either way.
  if (HaveHivexregedit()) hives.emplace_back("merged SOFTWARE", FromBytes(MergedSoftwareHive()));
  for (const auto& [name, fs] : hives) {
    auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
    ASSERT_TRUE(p.ok()) << name << ": " << p.error().Message();
    auto root = p->OpenKey("SOFTWARE");
    ASSERT_TRUE(root.ok()) << name;
    // Listing the root's subkeys makes the parser go past the root node into its subkey lists, if
    // there are some; the names themselves are not compared here.
    EXPECT_TRUE(root->GetAllSubKeyNames().ok()) << name;
    root->Close();
  }
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser

// Real hive files made by Windows and by Debian's hivex tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/windows/registry/regfparser/layeredregfparser.h"
#include "internal/windows/windowstest/memfs.h"

namespace kestrix::windows::registry::regfparser {
namespace {

using namespace windowstest;

const std::string kFixtures = std::string(KX_SOURCE_DIR) + "/../shared/fixtures/hive/";

std::shared_ptr<MemFS> Load(const std::string& name) {
  if (!std::filesystem::exists(kFixtures + name)) return nullptr;
  auto fs = std::make_shared<MemFS>();
  fs->Add("/Windows/System32/config/SOFTWARE", ReadHostFile(kFixtures + name));
  return fs;
}

TEST(RealHives, UninstallKeys) {
  auto fs = Load("SOFTWARE-made-with-hivexregedit");
  if (!fs) GTEST_SKIP() << "shared hive fixtures not present";
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto u = p->OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  ASSERT_TRUE(u.ok()) << u.error().Message();
  auto names = u->GetAllSubKeyNames();
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"7-Zip", "KB5005565", "NoVersion", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"}));
  u->Close();

  auto app = p->OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->GetStringValue("DisplayName")->Value, "Scout Sample App");
  EXPECT_EQ(app->GetStringValue("InstallLocation")->Value, "C:\\Program Files\\Scout");
  EXPECT_EQ(app->GetIntegerValue("EstimatedSize")->Value, 1024u);
  app->Close();

  auto np = p->OpenKey("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Notepad++");
  ASSERT_TRUE(np.ok());
  auto ver = np->GetStringValue("DisplayVersion");
  EXPECT_EQ(ver->Value, "8.5");
  EXPECT_EQ(ver->Type, 2u);
  np->Close();

  auto nov = p->OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoVersion");
  EXPECT_EQ(nov->GetStringValue("DisplayVersion").error().Message(), "value: DisplayVersion not found");
  nov->Close();
  EXPECT_EQ(fs->OpenFiles(), 0);
}

TEST(RealHives, MinimalHasAnEmptyRoot) {
  auto fs = Load("minimal");
  if (!fs) GTEST_SKIP() << "shared hive fixtures not present";
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto root = p->OpenKey("SOFTWARE");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->layers()[0].node().GetKeyName(), "$$$PROTO.HIV");
  EXPECT_TRUE(root->GetAllSubKeyNames()->empty());
  root->Close();
}

TEST(RealHives, SpecialNames) {
  auto fs = Load("special");
  if (!fs) GTEST_SKIP() << "shared hive fixtures not present";
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto root = p->OpenKey("SOFTWARE");
  auto names = root->GetAllSubKeyNames();
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  // Names stored one byte per character are kept as stored, an embedded
  // zero included.
  EXPECT_EQ(*names, (std::vector<std::string>{"abcd_\xE4\xF6\xFC\xDF", "weird\xE2\x84\xA2", std::string("zero\0key", 8)}));
  root->Close();
  auto weird = p->OpenKey("SOFTWARE\\weird\xE2\x84\xA2");
  ASSERT_TRUE(weird.ok());
  auto v = weird->GetIntegerValue("symbols $\xC2\xA3\xE2\x82\xA4\xE2\x82\xA7\xE2\x82\xAC");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->Value, 0u);
  weird->Close();
}

TEST(RealHives, ValueDataIsCutToItsDeclaredSize) {
  auto fs = Load("rlenvalue_test_hive");
  if (!fs) GTEST_SKIP() << "shared hive fixtures not present";
  auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto k = p->OpenKey("SOFTWARE\\ModerateValueParent");
  ASSERT_TRUE(k.ok()) << k.error().Message();
  const std::string pattern = "0123456789ABCDEF0123456789ABCDEF";
  for (int n : {3, 16, 30, 31, 32, 33}) {
    registryValue v = k->layers()[0].getRegistryValue(std::to_string(n) + "Bytes");
    ASSERT_TRUE(v.err.ok()) << n << ": " << v.err.Message();
    EXPECT_EQ(v.type, 3u);
    EXPECT_EQ(v.data, pattern.substr(0, std::min<int>(n, 32)) + (n > 32 ? "0" : "")) << n;
  }
  k->Close();
}

TEST(RealHives, EveryFixtureOpens) {
  for (const char* name : {"minimal", "special", "rlenvalue_test_hive", "SOFTWARE-made-with-hivexregedit"}) {
    auto fs = Load(name);
    if (!fs) GTEST_SKIP() << "shared hive fixtures not present";
    auto p = NewRegistryFileParser(fs, {"/Windows/System32/config/SOFTWARE"});
    ASSERT_TRUE(p.ok()) << name << ": " << p.error().Message();
    auto root = p->OpenKey("SOFTWARE");
    ASSERT_TRUE(root.ok()) << name;
    EXPECT_TRUE(root->GetAllSubKeyNames().ok()) << name;
    root->Close();
  }
}

}  // namespace
}  // namespace kestrix::windows::registry::regfparser

/*
 * Checks the collector against hives built in memory, from the registry file down to the pushed
 * findings and log records. Most cases go through collect, which writes the hive into a temporary
 * folder, starts the collector on a test artifact and publishes the platform event. The grouping
 * of key names is also tested directly, without a hive.
 */
#include "internal/analyzers/packageCollectors/os/windowskb/windowskb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/findings/findings.h"
#include "internal/testutil/files.h"
#include "internal/windows/windowstest/hivedsl.h"

namespace kestrix::analyzers::packageCollectors::os::windowskb {
namespace {

using namespace windows::windowstest;
using testartifact::NewTestArtifact;
using testartifact::ScopedCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kHive = "/Windows/System32/config/SOFTWARE";
const std::string kScanner = "pelnor:quillan:sbom_generator:source_file_scanner";
const std::string kCollector = "pelnor:quillan:sbom_generator:source_package_collector";

// The root key stands for SOFTWARE itself, so the tree starts at Microsoft although kPackagesKey
// begins with "SOFTWARE\". Each name becomes a subkey of Packages.
std::string hiveWithPackages(const std::vector<std::string>& names) {
  std::vector<HiveKey> pkgs;
  for (const auto& n : names) pkgs.push_back(K(n, {Dword("CurrentState", 112)}));
  return BuildHive(Spec(K("ROOT", {}, {K("Microsoft", {}, {K("Windows", {}, {K("CurrentVersion", {}, {
                                           K("Component Based Servicing", {}, {K("Packages", {}, pkgs)})})})})}),
                        6, 2))
      .bytes;
}

struct Run {
  std::vector<artifacts::PackageFindingPtr> findings;
  std::vector<testartifact::LogRecord> logs;
};

// An empty hive text means that no file is written, which is how a missing hive is tested.
Run collect(const std::string& hive, const std::string& platform = "windows") {
  testutil::TempDir dir;
  if (!hive.empty()) testutil::WriteFile(dir.path() + kHive, hive);
  auto a = NewTestArtifact(dir.path());
  a->Info().SetPlatform(platform);
  a->Config().ResourceType = sbomclient::kVolume;
  auto c = NewPackageCollector();
  // Capture starts before Init, because the warning about an unreadable registry is logged while
  // the collector is being prepared.
  ScopedCapture log;
  // Init has to report no error even when the hive is missing, and has to run before the publish
  // so that the subscription exists.
  EXPECT_FALSE(c->Init(*a));
  // The event carries no paths: the collector works from the event alone.
  a->PublishEvent(kTopic, "windows-kb", {}, {});
  return {a->PackageFindings(), log->Records()};
}

std::vector<std::string> keysOf(const artifacts::PackageFindingPtr& f) {
  std::vector<std::string> out;
  for (const auto& p : f->GetProperties()) {
    if (p.Name == kRegistryKeyProperty) out.push_back(p.Value);
  }
  return out;
}

TEST(WindowsKB, FindingsFromPackageKeys) {
  const std::string a = "Package_for_KB5034441~31bf3856ad364e35~amd64~~10.0.1.0";
  const std::string b = "Package_1_for_KB5034441~31bf3856ad364e35~amd64~~10.0.1.0";
  const std::string c = "Package_for_RollupFix~31bf3856ad364e35~amd64~~19041.3930.1.1";
  const std::string d = "Package_for_KB12345~31bf3856ad364e35~amd64~~1.0";       // five digits
  const std::string e = "Package_for_kb5034441~31bf3856ad364e35~amd64~~1.0";     // lower case
  const std::string f = "Package_for_KB12345678~31bf3856ad364e35~amd64~~1.0.0";  // eight digits
  auto r = collect(hiveWithPackages({a, b, c, d, e, f}));
  // Of six keys, a and b share one KB number and f gives the other; c has no KB number, d has too
  // few digits and e is in lower case.
  ASSERT_EQ(r.findings.size(), 2u);
  std::map<std::string, artifacts::PackageFindingPtr> byName;
  for (const auto& x : r.findings) byName[x->GetName()] = x;
  ASSERT_TRUE(byName.contains("KB5034441"));
  ASSERT_TRUE(byName.contains("KB12345678"));
  auto kb = byName["KB5034441"];
  EXPECT_EQ(kb->GetComponentType(), "data");
  EXPECT_EQ(kb->GetVersion(), "");
  EXPECT_EQ(packageurl::String(kb->GetPURL()), "");
  std::vector<std::string> listed = keysOf(kb);
  // Sorting puts b before a, since "Package_1" and "Package_f" first differ at "1" and "f", and
  // "1" is the smaller character.
  std::sort(listed.begin(), listed.end());
  EXPECT_THAT(listed, ElementsAre(std::string(kPackagesKey) + b, std::string(kPackagesKey) + a));
  EXPECT_EQ(kb->GetPropertyValue(kScanner), "windows-kb");
  EXPECT_EQ(kb->GetPropertyValue(kCollector), "windows-kb");
  EXPECT_EQ(kb->GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), "");
  EXPECT_THAT(r.logs, IsEmpty());
}

TEST(WindowsKB, KBNamesOfKeyNames) {
  // Letters around the number do not prevent a match, a name without digits is dropped, and a name
  // with two numbers counts only for the first: "KB1234567KB7654321" adds nothing under KB7654321.
  auto kbs = collectKBFromRegistryKeyNames({"xKB123456y", "KB123456_again", "noKB", "KB1234567KB7654321"});
  ASSERT_EQ(kbs.size(), 2u);
  EXPECT_THAT(kbs["KB123456"], ElementsAre(std::string(kPackagesKey) + "xKB123456y",
                                           std::string(kPackagesKey) + "KB123456_again"));
  EXPECT_THAT(kbs["KB1234567"], ElementsAre(std::string(kPackagesKey) + "KB1234567KB7654321"));
}

// This hive opens, so preparation succeeds and the failure comes later, when the Packages key is
// looked up. The message joins the collector's own warning text with the prefix added by
// getSubKeys.
TEST(WindowsKB, HiveWithoutPackageList) {
  auto r = collect(BuildHive(Spec(K("ROOT", {}, {K("Microsoft")}), 6, 2)).bytes);
  EXPECT_THAT(r.findings, IsEmpty());
  ASSERT_EQ(r.logs.size(), 1u);
  EXPECT_EQ(r.logs[0].Level, "WARN");
  EXPECT_THAT(r.logs[0].Message, ::testing::StartsWith("Error getting key name list: error opening registry key: "));
}

// Here preparation itself fails, and the single record shows that the later event adds no second
// warning.
TEST(WindowsKB, UnreadableHiveLeavesTheCollectorEmpty) {
  auto r = collect("");
  EXPECT_THAT(r.findings, IsEmpty());
  ASSERT_EQ(r.logs.size(), 1u);
  EXPECT_THAT(r.logs[0].Message, ::testing::StartsWith("failed to access windows registry: open "));
  EXPECT_THAT(r.logs[0].Message, ::testing::EndsWith("/Windows/System32/config/SOFTWARE: no such file or directory"));
}

// The hive holds a key that would give a finding on Windows, so the empty result comes from the
// platform alone.
TEST(WindowsKB, OtherPlatformsReadNoHive) {
  auto r = collect(hiveWithPackages({"Package_for_KB5034441~x"}), "linux");
  EXPECT_THAT(r.findings, IsEmpty());
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::windowskb

// A Windows volume whose SOFTWARE hive gets its servicing package keys from
// Debian's hivexregedit: the KB findings of a volume scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/os/windowskb/windowskb.h"

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::os::windowskb {
namespace {

class WindowsVolumeRun : public testutil::ProgramRun {
 protected:
  WindowsVolumeRun() : ProgramRun("kx-windowskb-") {}
};

TEST_F(WindowsVolumeRun, UpdatePackagesOfTheHive) {
  // A set-up that failed or was skipped leaves nothing to run the program with.
  if (IsSkipped() || HasFatalFailure()) return;
  if (!testutil::HaveTool("hivexregedit")) {
    GTEST_SKIP() << "needs hivexregedit (Debian libwin-hivex-perl; scripts/install-deps.sh installs it)";
  }
  // The volume is a folder laid out like a Windows system drive; the hive has to sit at this path
  // for the registry reader to find it.
  testutil::TempDir vol("kx-windowskb-vol-");
  std::string hive = vol / "Windows/System32/config/SOFTWARE";
  // hivex's own minimal hive, kept beside the registry reader's tests.
  std::filesystem::create_directories(vol / "Windows/System32/config");
  std::filesystem::copy_file(std::string(KX_SOURCE_DIR) + "/internal/windows/registry/regfparser/testdata/minimal", hive);
  // The copy can inherit read-only permissions from the source tree, and the merge below writes
  // into the hive in place.
  std::filesystem::permissions(hive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(testutil::Sh("hivexregedit --merge " + testutil::ShellQuote(hive) + " " +
                         testutil::ShellQuote(std::string(KX_TESTDATA_DIR) + "/packages.reg")),
            0);

  ASSERT_EQ(Run("volume --path " + testutil::ShellQuote(vol.path()) + " --scanners windows-kb --enable-debug-props --outfile out.json"), 0)
      << Logs();
  std::ifstream in(dir_ / "out.json");
  auto doc = nlohmann::json::parse(in);
  // Sets make the comparison independent of the order in which components and properties are
  // written.
  std::map<std::string, std::set<std::string>> got;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    // Components with other names are ignored, so only those starting with "KB" have to match.
    if (!c.value("name", "").starts_with("KB")) continue;
    EXPECT_EQ(c.value("type", ""), "data");
    // The entry is created before the properties are read, so a KB component without key paths
    // still shows up, with an empty set, and fails the comparison.
    auto& keys = got[c.value("name", "")];
    for (const auto& p : c.value("properties", nlohmann::json::array())) {
      if (p.value("name", "") == kRegistryKeyProperty) keys.insert(p.value("value", ""));
    }
  }
  const std::string pkgs = kPackagesKey;
  // Two package keys name KB5034441, so it is expected once with both paths, while KB5032907 has a
  // single key.
  std::map<std::string, std::set<std::string>> want{
      {"KB5034441",
       {pkgs + "Package_for_KB5034441~31bf3856ad364e35~amd64~~10.0.1.0",
        pkgs + "Package_1_for_KB5034441~31bf3856ad364e35~amd64~~10.0.1.0"}},
      {"KB5032907", {pkgs + "Package_for_KB5032907~31bf3856ad364e35~amd64~~19041.3745.1.0"}}};
  EXPECT_EQ(got, want) << Logs();
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::windowskb

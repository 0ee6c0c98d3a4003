// Runs the built program on rpm-based root trees the way a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "internal/rpmdb/testfixtures.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace {

using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
using kestrix::testutil::WriteFile;
using ::testing::HasSubstr;

class RPMVolumeRun : public kestrix::testutil::ProgramRun {
 protected:
  RPMVolumeRun() : ProgramRun("kx-rpm-e2e-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto& dbs = kestrix::rpmdb::testfixtures::MakeDatabases();
    if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
    dbs_ = &dbs;
    root_ = (dir_ / "root").string();
    WriteFile(root_ + "/etc/os-release",
              "NAME=\"Red Hat Enterprise Linux\"\nID=\"rhel\"\nVERSION_ID=\"9.2\"\nPRETTY_NAME=\"RHEL 9.2\"\n");
  }
  nlohmann::json scan() {
    EXPECT_EQ(Run("volume --path " + ShellQuote(root_) + " -o out.json"), 0) << Logs();
    return nlohmann::json::parse(Slurp((dir_ / "out.json").string()), nullptr, false);
  }
  const kestrix::rpmdb::testfixtures::Databases* dbs_ = nullptr;
  std::string root_;
};

std::set<std::string> purls(const nlohmann::json& doc) {
  std::set<std::string> out;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    if (c.contains("purl")) out.insert(c["purl"].get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> osProperties(const nlohmann::json& doc) {
  std::map<std::string, std::string> out;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    if (c.value("type", "") != "operating-system") continue;
    for (const auto& p : c.value("properties", nlohmann::json::array())) out[p.value("name", "")] = p.value("value", "");
  }
  return out;
}

TEST_F(RPMVolumeRun, PackagesAndSubscriptionOfARedHatRoot) {
  WriteFile(root_ + "/var/lib/rpm/rpmdb.sqlite", Slurp(dbs_->sqlite()));
  WriteFile(root_ + "/etc/yum.repos.d/redhat.repo",
            "[rhel-9-for-x86_64-appstream-eus-rpms]\nname = Red Hat Enterprise Linux 9 - AppStream - Extended Update "
            "Support (RPMs)\nenabled = 1\n");
  WriteFile(root_ + "/etc/dnf/vars/releasever", "9.2\n");
  auto doc = scan();
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_THAT(purls(doc), ::testing::IsSupersetOf(
                              {"pkg:rpm/redhat/kxdemo@1.4.2-3.el9?arch=noarch&distro=9.2&epoch=2&source=kxdemo-1.4.2-3."
                               "el9.src.rpm&stream=kxdemo:1.4",
                               "pkg:rpm/redhat/kxdemo-libs@1.4.2-3.el9?arch=noarch&distro=9.2&epoch=2&source=kxdemo-1.4."
                               "2-3.el9.src.rpm&stream=kxdemo:1.4"}));
  auto props = osProperties(doc);
  EXPECT_EQ(props["pelnor:quillan:sbom_generator:subscription:enabled"], "true");
  EXPECT_EQ(props["pelnor:quillan:sbom_generator:subscription:name"], "EUS");
  EXPECT_EQ(props["pelnor:quillan:sbom_generator:subscription:locked_version"], "9.2");
}

TEST_F(RPMVolumeRun, DamagedBlobGivesOneWarningAndTheOtherPackages) {
  std::string ndb = Slurp(dbs_->ndb());
  ndb[4096 + 16] = '\x7f';
  WriteFile(root_ + "/var/lib/rpm/Packages.db", ndb);
  auto doc = scan();
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_THAT(Logs(), HasSubstr("skipping damaged rpm header 1 of /var/lib/rpm/Packages.db: error during importing "
                                "header"));
  auto got = purls(doc);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(*got.begin(), ::testing::StartsWith("pkg:rpm/redhat/kxdemo@"));
}

}  // namespace

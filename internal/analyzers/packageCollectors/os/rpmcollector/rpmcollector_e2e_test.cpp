// Runs the built program on rpm-based root trees the way a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

// Gives each test its own root tree under dir_, and scan() runs the program on that tree. A test
// adds its databases to root_ before it calls scan().
class RPMVolumeRun : public kestrix::testutil::ProgramRun {
 protected:
  RPMVolumeRun() : ProgramRun("kx-rpm-e2e-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it has to
    // be checked here before the rest of the setup goes on.
    if (IsSkipped() || HasFatalFailure()) return;
    const auto& dbs = kestrix::rpmdb::testfixtures::MakeDatabases();
    if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
    // dbs_ keeps the address of the object that MakeDatabases returns by reference. It is null
    // until here, so a test body relies on the skip above when the databases could not be made.
    dbs_ = &dbs;
    root_ = (dir_ / "root").string();
    // The ID and VERSION_ID written here correspond to the "redhat" namespace and distro=9.2 in
    // the package URLs the tests expect.
    WriteFile(root_ + "/etc/os-release",
              "NAME=\"Red Hat Enterprise Linux\"\nID=\"rhel\"\nVERSION_ID=\"9.2\"\nPRETTY_NAME=\"RHEL 9.2\"\n");
  }
  nlohmann::json scan() {
    EXPECT_EQ(Run("volume --path " + ShellQuote(root_) + " -o out.json"), 0) << Logs();
    // With exceptions turned off, bad JSON comes back as a discarded value, so callers assert on
    // is_discarded() before they look into the document.
    return nlohmann::json::parse(Slurp((dir_ / "out.json").string()), nullptr, false);
  }
  const kestrix::rpmdb::testfixtures::Databases* dbs_ = nullptr;
  std::string root_;
};

// Components without a package URL are passed over, and equal URLs collapse into one entry of the
// set.
std::set<std::string> purls(const nlohmann::json& doc) {
  std::set<std::string> out;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    if (c.contains("purl")) out.insert(c["purl"].get<std::string>());
  }
  return out;
}

// Merges the properties of the operating-system components by name; a later property of the same
// name replaces an earlier one.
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
  // The variable file ends in a newline, while the locked version expected below is the bare
  // "9.2".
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
  // Offset 4112 lies in the first blob, so header 1 is lost and header 2 is still read.
  ndb[4096 + 16] = '\x7f';
  WriteFile(root_ + "/var/lib/rpm/Packages.db", ndb);
  auto doc = scan();
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_THAT(Logs(), HasSubstr("skipping damaged rpm header 1 of /var/lib/rpm/Packages.db: error during importing "
                                "header"));
  auto got = purls(doc);
  ASSERT_EQ(got.size(), 1u);
  // The "@" ends the name, so kxdemo-libs would not match.
  EXPECT_THAT(*got.begin(), ::testing::StartsWith("pkg:rpm/redhat/kxdemo@"));
}

// A database of 4 GiB apparent size holding 16 bytes: the staged copy is as
// sparse as the file, the scan succeeds with one warning, and nothing is
// left in TMPDIR. Over the read cap the file is not copied at all.
TEST_F(RPMVolumeRun, SparseAndOversizedDatabasesAreStagedWithinBounds) {
  std::string db = root_ + "/var/lib/rpm/rpmdb.sqlite";
  WriteFile(db, "");
  // Extends the empty file to 4 * 2^30 = 4294967296 bytes without writing data. The off_t operand
  // keeps the shift from overflowing an int.
  ASSERT_EQ(::truncate(db.c_str(), off_t{4} << 30), 0);
  {
    // Mode "r+" keeps the size just set, where "w" would cut the file back to zero. The text goes
    // in at 1 MiB, so the file begins with zeros and is no database.
    FILE* f = std::fopen(db.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 1 << 20, SEEK_SET);
    std::fputs("sixteen bytes!!!", f);
    std::fclose(f);
  }
  std::filesystem::create_directories(dir_ / "tmp");
  // A temporary directory of the test's own lets the emptiness checks below see leftovers of this
  // program alone.
  std::string env = "TMPDIR=" + ShellQuote((dir_ / "tmp").string()) + " ";
  // An unreadable database is a warning and not a failed scan, hence the exit code 0.
  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " -o out.json", env), 0) << Logs();
  EXPECT_THAT(Logs(), HasSubstr("failed to collect RPM package findings: failed to read RPM DB: "
                                "/var/lib/rpm/rpmdb.sqlite: "));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));

  // The cap of 1048576 is compared with the apparent size of 4294967296, not with the few bytes
  // really stored.
  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " --max-read-file-size 1048576 -o out.json", env), 0) << Logs();
  EXPECT_THAT(Logs(), HasSubstr("/var/lib/rpm/rpmdb.sqlite: size 4294967296 bytes exceeds the read cap of 1048576 "
                                "bytes (--max-read-file-size)"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

}  // namespace

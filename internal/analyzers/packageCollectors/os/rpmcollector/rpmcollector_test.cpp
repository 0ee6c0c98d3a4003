/*
 * Runs the collector in process on small temporary root trees and checks the findings, properties
 * and warnings it leaves on a test artifact. A test builds an Env, writes databases or inventories
 * into its tree, and then publishes one event with the target paths, to which the initialized
 * collector responds. Files, resource type, detector and time limit therefore have to be in place
 * before run(), and a log capture has to be open by then too. Tests that need the prepared rpm
 * databases are skipped when those cannot be made.
 */
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmcollector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/findings/findings.h"
#include "internal/rpmdb/testfixtures.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "internal/testutil/files.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {
namespace {

using testartifact::NewTestArtifact;
using testartifact::ScopedCapture;
using testartifact::TempTree;
using testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The tree is declared first and so destroyed last, after the collector and the artifact that work
// on its files.
struct Env {
  TempTree t;
  std::shared_ptr<TestArtifact> a;
  std::shared_ptr<PackageCollector> c;

  // The OS name and codename are set before Init; the codename reappears as the distro qualifier
  // of the package URLs, as in distro=9.3. Init returning a false value means that it succeeded.
  explicit Env(const std::string& osName, const std::string& codename = "9.3") {
    a = NewTestArtifact(t.Root());
    a->Info().SetOSName(osName);
    a->Info().SetOSCodename(codename);
    c = std::make_shared<PackageCollector>("rhel-rpm", kListPackageTimeout);
    EXPECT_FALSE(c->Init(*a));
  }
  // The first path is on the host, the second is inside the tree as the collector will see it.
  void copy(const std::string& host, const std::string& target) { t.Write(target, testutil::Slurp(host)); }
  // Findings are read straight after publishing, so the event has to be handled by the time
  // PublishEvent returns. An empty path list still delivers the event, which the subscription test
  // uses to get properties without any database.
  std::vector<artifacts::PackageFindingPtr> run(const std::vector<std::string>& paths) {
    a->PublishEvent(kTopic, "rhel-rpm", paths, {});
    return a->PackageFindings();
  }
};

// Flattens a finding into one comparable line: the package URL, its owned files in their stored
// order, then each nested package in brackets by recursion. A package with two files reads
// "pkg:rpm/... /etc/kxdemo.conf /usr/bin/kxdemo".
std::string describe(const findings::PackageFinding& f) {
  std::string s = f.GetPURL()->String();
  for (const auto& p : f.GetArtifacts()) s += " " + p;
  for (const auto& n : f.GetNestedPackages()) s += " [" + describe(*n) + "]";
  return s;
}

// The set makes the comparison independent of the order of the headers in a database. It also
// hides duplicates, so callers check the number of findings separately.
std::set<std::string> describeAll(const std::vector<artifacts::PackageFindingPtr>& fs) {
  std::set<std::string> out;
  for (const auto& f : fs) out.insert(describe(*f));
  return out;
}

// Null means the databases could not be made; the caller then skips with the reason held in the
// missing member.
const rpmdb::testfixtures::Databases* fixtures() {
  const auto& d = rpmdb::testfixtures::MakeDatabases();
  return d.dir.empty() ? nullptr : &d;
}

TEST(RPMCollector, FourFormatsOfOneDatabaseGiveTheSameComponents) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  std::vector<std::set<std::string>> lists;
  for (const auto& [host, target] : std::vector<std::pair<std::string, std::string>>{
           {dbs->sqlite(), "/var/lib/rpm/rpmdb.sqlite"},
           {dbs->bdbLE(), "/var/lib/rpm/Packages"},
           {dbs->bdbBE(), "/var/lib/rpm/Packages"},
           {dbs->ndb(), "/usr/lib/sysimage/rpm/Packages.db"}}) {
    // A new Env for each format, because both Berkeley DB files go to the same target path and
    // findings of one round must not reach the next.
    Env e("Red Hat Enterprise Linux");
    e.copy(host, target);
    auto fs = e.run({target});
    ASSERT_EQ(fs.size(), 2u) << target;
    EXPECT_EQ(fs[0]->GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), target);
    EXPECT_EQ(fs[0]->GetPropertyValue("pelnor:quillan:sbom_generator:source_package_collector"), "rhel-rpm");
    lists.push_back(describeAll(fs));
  }
  EXPECT_THAT(lists[0],
              ::testing::UnorderedElementsAre(
                  "pkg:rpm/redhat/kxdemo@1.4.2-3.el9?arch=noarch&distro=9.3&epoch=2&source=kxdemo-1.4.2-3.el9.src.rpm"
                  "&stream=kxdemo:1.4 /etc/kxdemo.conf /usr/bin/kxdemo",
                  "pkg:rpm/redhat/kxdemo-libs@1.4.2-3.el9?arch=noarch&distro=9.3&epoch=2&source=kxdemo-1.4.2-3.el9.src."
                  "rpm&stream=kxdemo:1.4 /usr/lib/kxdemo/libkxdemo.so.1"));
  // The first list was checked against literal values above, so equality with it fixes the other
  // three as well.
  for (std::size_t i = 1; i < lists.size(); ++i) EXPECT_EQ(lists[i], lists[0]) << i;
}

TEST(RPMCollector, GroupedOnPhotonWithNestedBinaries) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  Env e("VMware Photon OS/Linux", "5.0");
  e.a->Info().SetOSName("Photon OS");
  e.copy(dbs->sqlite(), "/var/lib/rpm/rpmdb.sqlite");
  auto fs = e.run({"/var/lib/rpm/rpmdb.sqlite"});
  // Both binaries name the source package kxdemo-1.4.2-3.el9.src.rpm, so here they become one
  // finding with the other binary nested. The same database gives two separate findings on Red Hat
  // Enterprise Linux.
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0]->GetName(), "kxdemo");
  ASSERT_EQ(fs[0]->GetNestedPackages().size(), 1u);
  EXPECT_EQ(fs[0]->GetNestedPackages()[0]->GetName(), "kxdemo-libs");
  EXPECT_THAT(fs[0]->GetNestedPackages()[0]->GetPURL()->String(), StartsWith("pkg:rpm/photon/kxdemo-libs@1.4.2-3.el9"));
}

TEST(RPMCollector, DamagedDatabaseWarnsWithItsPathAndTheNextIsStillRead) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  Env e("Red Hat Enterprise Linux");
  // The first blob of the NDB file damaged in place: only that header is lost.
  std::string ndb = testutil::Slurp(dbs->ndb());
  ndb[4096 + 16] = '\x7f';
  e.t.Write("/var/lib/rpm/Packages.db", ndb);
  e.copy(dbs->sqlite(), "/usr/lib/sysimage/rpm/rpmdb.sqlite");
  ScopedCapture log;
  auto fs = e.run({"/var/lib/rpm/Packages.db", "/var/lib/rpm/missing", "/usr/lib/sysimage/rpm/rpmdb.sqlite"});
  // One package is left in the damaged file, none comes from the missing one and two come from the
  // SQLite file: 1 + 0 + 2 = 3. kxdemo is in both readable databases and is reported for each.
  EXPECT_EQ(fs.size(), 3u);
  auto warns = log->Messages("WARN");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_THAT(warns[0], StartsWith("skipping damaged rpm header 1 of /var/lib/rpm/Packages.db: "
                                   "error during importing header: "));
  EXPECT_THAT(warns[1], StartsWith("failed to collect RPM package findings: failed to read RPM DB: /var/lib/rpm/missing: "));
}

// One damaged header in each format costs that package and one warning
// naming the database and the header number; every other package stays.
TEST(RPMCollector, OneDamagedHeaderInEachFormat) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  struct Case {
    std::string name, source, target;
    std::function<void(std::string&)> damage;  // in place, the second header
  };
  // The second blob's first index entry count made absurd (its bytes 0..3).
  auto findBlob = [&](const std::string& file) { return file.find(testutil::Slurp(dbs->blob(2)).substr(0, 64)); };
  // Each edit looks the blob up by its first 64 bytes, since the two formats store it at different
  // offsets. The count is big-endian, so 0x7f in its first byte makes it at least 2130706432, far
  // beyond what the blob holds.
  const std::vector<Case> cases = {
      {"ndb", dbs->ndb(), "/var/lib/rpm/Packages.db",
       [&](std::string& f) { f[findBlob(f)] = '\x7f'; }},
      {"bdb", dbs->bdbLE(), "/var/lib/rpm/Packages",
       [&](std::string& f) { f[findBlob(f)] = '\x7f'; }},
  };
  for (const auto& c : cases) {
    Env e("Red Hat Enterprise Linux");
    std::string file = testutil::Slurp(c.source);
    // Has to come before the damage: with no match, find gives npos and the edit would write
    // outside the string.
    ASSERT_NE(findBlob(file), std::string::npos) << c.name;
    c.damage(file);
    e.t.Write(c.target, file);
    ScopedCapture log;
    auto fs = e.run({c.target});
    ASSERT_EQ(fs.size(), 1u) << c.name;
    EXPECT_EQ(fs[0]->GetName(), "kxdemo-libs") << c.name;
    auto warns = log->Messages("WARN");
    ASSERT_EQ(warns.size(), 1u) << c.name;
    EXPECT_THAT(warns[0], StartsWith("skipping damaged rpm header 2 of " + c.target + ": ")) << c.name;
  }
  // SQLite, the second header cut short as rpm would find it.
  Env e("Red Hat Enterprise Linux");
  std::string host = e.t.Write("/var/lib/rpm/rpmdb.sqlite", testutil::Slurp(dbs->sqlite()));
  // The row stays valid for SQLite and keeps its number 2; only its blob is cut to 100 bytes, so
  // the failure arises when the header is imported and not when the table is read.
  ASSERT_EQ(testutil::Sh("sqlite3 " + testutil::ShellQuote(host) +
                         " 'UPDATE Packages SET blob = substr(blob, 1, 100) WHERE hnum = 2'"),
            0);
  ScopedCapture log;
  auto fs = e.run({"/var/lib/rpm/rpmdb.sqlite"});
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0]->GetName(), "kxdemo-libs");
  auto warns = log->Messages("WARN");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("skipping damaged rpm header 2 of /var/lib/rpm/rpmdb.sqlite: "
                                   "error during importing header: "));
}

// A snapshot of a live host, the last transaction only in the log beside
// the database: staged with it, so every package rpm lists is found, and
// the target's files stay as they were.
TEST(RPMCollector, TheWriteAheadLogIsStagedWithTheDatabase) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  Env e("Fedora Linux", "39");
  e.copy(dbs->set("wal/rpmdb.sqlite"), "/var/lib/rpm/rpmdb.sqlite");
  // SQLite finds the log by the database's name plus "-wal", so both files need matching names in
  // the same directory.
  e.copy(dbs->set("wal/rpmdb.sqlite-wal"), "/var/lib/rpm/rpmdb.sqlite-wal");
  std::string before = testutil::Slurp(e.t.Root() + "/var/lib/rpm/rpmdb.sqlite") +
                       testutil::Slurp(e.t.Root() + "/var/lib/rpm/rpmdb.sqlite-wal");
  ScopedCapture log;
  auto fs = e.run({"/var/lib/rpm/rpmdb.sqlite"});
  std::set<std::string> got;
  // GetVersion already holds version and release, so a line reads like
  // "kxdemo-1.4.2-3.el9.noarch", the form used in the expected list.
  for (const auto& f : fs) got.insert(f->GetName() + "-" + f->GetVersion() + ".noarch");
  std::set<std::string> want;
  std::istringstream in(testutil::Slurp(dbs->set("expected")));
  for (std::string line; std::getline(in, line);) want.insert(line);
  EXPECT_EQ(got, want);
  EXPECT_THAT(log->Messages("WARN"), IsEmpty());
  EXPECT_EQ(testutil::Slurp(e.t.Root() + "/var/lib/rpm/rpmdb.sqlite") +
                testutil::Slurp(e.t.Root() + "/var/lib/rpm/rpmdb.sqlite-wal"),
            before);
  // SQLite makes a "-shm" file beside a database in write-ahead mode when it opens it. None in the
  // target shows that the database was not opened in place.
  EXPECT_FALSE(std::filesystem::exists(e.t.Root() + "/var/lib/rpm/rpmdb.sqlite-shm"));
}

// A page or a slot that cannot be read costs the headers on it, one warning
// naming the file and the place.
TEST(RPMCollector, ADamagedPageOrSlotCostsOnlyItsHeaders) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  // The page number is left open in the first case, so "page " matches whichever page is reported.
  for (const auto& [host, target, place] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {dbs->set("bdb512-cut/Packages"), "/var/lib/rpm/Packages", "page "},
           {dbs->set("ndb-badslot/Packages.db"), "/usr/lib/sysimage/rpm/Packages.db", "slot 3"}}) {
    Env e("Red Hat Enterprise Linux");
    e.copy(host, target);
    ScopedCapture log;
    // Seven packages survive in both cases, so a bad page or slot does not end the listing.
    EXPECT_EQ(e.run({target}).size(), 7u) << target;
    auto warns = log->Messages("WARN");
    ASSERT_EQ(warns.size(), 1u) << target;
    EXPECT_THAT(warns[0], StartsWith("skipping damaged " + place)) << target;
    EXPECT_THAT(warns[0], HasSubstr(" of rpm database " + target + " and the headers on it: ")) << target;
  }
}

// A wholly garbled database: ten lines name headers, one counts the rest.
TEST(RPMCollector, DamagedHeaderWarningsAreBounded) {
  // The database is built from SQL below, so this test needs the sqlite3 tool but not the prepared
  // databases.
  if (!testutil::HaveTool("sqlite3")) GTEST_SKIP() << "needs sqlite3";
  Env e("Red Hat Enterprise Linux");
  // Written empty to get the host path in the tree; the file is removed again before sqlite3
  // creates the real one.
  std::string host = e.t.Write("/var/lib/rpm/rpmdb.sqlite", "");
  std::string sql = "CREATE TABLE Packages (hnum INTEGER PRIMARY KEY AUTOINCREMENT, blob BLOB NOT NULL);";
  // A single zero byte is too short to be an rpm header, so all twelve rows fail to import.
  for (int i = 0; i < 12; ++i) sql += "INSERT INTO Packages (blob) VALUES (x'00');";
  ASSERT_EQ(testutil::Sh("rm -f " + testutil::ShellQuote(host) + " && sqlite3 " + testutil::ShellQuote(host) + " " +
                         testutil::ShellQuote(sql)),
            0);
  ScopedCapture log;
  EXPECT_THAT(e.run({"/var/lib/rpm/rpmdb.sqlite"}), IsEmpty());
  auto warns = log->Messages("WARN");
  // Ten lines for headers 1 to 10 and one for the remaining 12 - 10 = 2 make eleven.
  ASSERT_EQ(warns.size(), 11u);
  EXPECT_THAT(warns[9], StartsWith("skipping damaged rpm header 10 of /var/lib/rpm/rpmdb.sqlite: "));
  EXPECT_EQ(warns[10], "skipping 2 more damaged rpm headers of /var/lib/rpm/rpmdb.sqlite");
}

TEST(RPMCollector, ListingDeadline) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  Env e("Red Hat Enterprise Linux");
  e.copy(dbs->bdbLE(), "/var/lib/rpm/Packages");
  // A limit of zero has run out as soon as the listing starts. The database then gives no findings
  // at all and one warning with its path, even though the file itself is sound.
  e.c->setListPackageTimeout(std::chrono::milliseconds(0));
  ScopedCapture log;
  EXPECT_THAT(e.run({"/var/lib/rpm/Packages"}), IsEmpty());
  ASSERT_EQ(log->Messages("WARN").size(), 1u);
  EXPECT_THAT(log->Messages("WARN")[0], HasSubstr("/var/lib/rpm/Packages: "));
}

TEST(RPMCollector, SubscriptionPropertiesOnRedHatEnterpriseLinux) {
  const std::string repo =
      "[rhel-9-for-x86_64-baseos-eus-rpms]\nname = Red Hat Enterprise Linux 9 for x86_64 - BaseOS - Extended Update "
      "Support (RPMs)\nenabled = 1\n";
  {
    Env e("Red Hat Enterprise Linux");
    e.t.Write("/etc/yum.repos.d/redhat.repo", repo);
    e.t.Write("/etc/dnf/vars/releasever", "9.2\n");
    e.run({});
    // ElementsAre also fixes the order: enabled, then name, then locked version.
    EXPECT_THAT(e.a->OSProperties(),
                ElementsAre(properties::Property{kSubscriptionEnabledProperty, "true"},
                            properties::Property{kSubscriptionNameProperty, "EUS"},
                            properties::Property{kSubscriptionLockedVersionProperty, "9.2"}));
  }
  {
    // Without a repository file no property is written, not even an enabled property of "false".
    Env e("Red Hat Enterprise Linux");
    e.run({});
    EXPECT_THAT(e.a->OSProperties(), IsEmpty());
  }
  {
    // The same repository file on another distribution gives nothing, so the OS name decides and
    // not the file.
    Env e("Rocky Linux");
    e.t.Write("/etc/yum.repos.d/redhat.repo", repo);
    e.run({});
    EXPECT_THAT(e.a->OSProperties(), IsEmpty());
  }
}

TEST(RPMCollector, HalvaneInventories) {
  Env e("Halvane", "3.2");
  // Keys come in mixed case, and the number under the unknown key "Other" does no harm. The
  // entries with an empty name or without a version are dropped, which leaves containerd and runc.
  e.t.Write("/var/lib/halvane/inventory/application.json",
            R"({"content": [{"NAME": "containerd", "Epoch": "", "version": "1.7.2", "Release": "1.hv3",
                "Architecture": "x86_64", "Other": 5},
               {"Name": "runc", "Epoch": "1", "Version": "1.1.9", "Release": "2.hv3"},
               {"Name": "", "Version": "1"}, {"Name": "noversion", "Release": "1"}]})");
  e.t.Write("/opt/x/halvane/application-inventory.json", "{not json");
  ScopedCapture log;
  // One good, one malformed and one absent inventory: the last two cost a warning each and leave
  // the packages of the first untouched.
  auto fs = e.run({"/var/lib/halvane/inventory/application.json", "/opt/x/halvane/application-inventory.json",
                   "/nowhere/halvane/application-inventory.json"});
  ASSERT_EQ(fs.size(), 2u);
  // An empty epoch becomes epoch=0; the runc entry, which names no architecture, becomes
  // arch=noarch.
  EXPECT_EQ(fs[0]->GetPURL()->String(), "pkg:rpm/halvane/containerd@1.7.2-1.hv3?arch=x86_64&distro=3.2&epoch=0");
  EXPECT_EQ(fs[1]->GetPURL()->String(), "pkg:rpm/halvane/runc@1.1.9-2.hv3?arch=noarch&distro=3.2&epoch=1");
  EXPECT_THAT(fs[0]->GetArtifacts(), IsEmpty());
  auto warns = log->Messages("WARN");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_THAT(warns[0], StartsWith("failed to parse Halvane inventory: "));
  EXPECT_THAT(warns[1], StartsWith("failed to read Halvane inventory: "));
}

// An entry of blanks has no version, and one without a release is the
// version alone: no "@-2", no "@3.0-".
TEST(RPMCollector, HalvaneInventoryVersionsAreTrimmedAndTheReleaseJoinedOnlyWhenGiven) {
  Env e("Halvane", "3.2");
  // Three blanks trim to an empty version, so that entry is dropped. " 1.2 " and " 4.hv3 " are
  // trimmed before they are joined, giving "1.2-4.hv3" without inner spaces.
  e.t.Write("/var/lib/halvane/inventory/application.json",
            R"({"Content": [{"Name": "blanks", "Version": "   ", "Release": "2"},
               {"Name": "norelease", "Version": "3.0", "Architecture": "x86_64"},
               {"Name": "padded", "Version": " 1.2 ", "Release": " 4.hv3 "}]})");
  auto fs = e.run({"/var/lib/halvane/inventory/application.json"});
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0]->GetVersion(), "3.0");
  EXPECT_EQ(fs[0]->GetPURL()->String(), "pkg:rpm/halvane/norelease@3.0?arch=x86_64&distro=3.2&epoch=0");
  EXPECT_EQ(fs[1]->GetVersion(), "1.2-4.hv3");
  EXPECT_EQ(fs[1]->GetPURL()->String(), "pkg:rpm/halvane/padded@1.2-4.hv3?arch=noarch&distro=3.2&epoch=0");
}

// Answers from a fixed table instead of the host's live-patch directory.
class fakeDetector : public LiveKernelPatchingDetector {
 public:
  Result<std::vector<std::string>> GetLivePatchedCVEs() const override {
    return std::vector<std::string>{"CVE-2024-0001", "CVE-2024-0002"};
  }
  // The key is name "@" version "-" release, without epoch or architecture. The answer is true
  // only if the collector passes on a map built from the packages it has just read.
  Result<bool> IsLivePatchingEnabled(const ArtifactMap& installed) const override {
    return installed.count("kxdemo@1.4.2-3.el9") > 0;
  }
};

TEST(RPMCollector, LivePatchPropertiesOnlyOnPelnorLinuxHosts) {
  auto* dbs = fixtures();
  if (!dbs) GTEST_SKIP() << rpmdb::testfixtures::MakeDatabases().missing;
  // The chooser returns a reference and the collector keeps a pointer to the detector, so the
  // object has to outlive each Env. Being static, it can also be used in the lambda without a
  // capture.
  static const fakeDetector fake;
  struct Case {
    std::string osName;
    sbomclient::ResourceType type;
    std::size_t props;
  };
  // Pelnor Linux as a container image and another distribution on a local host each miss one of
  // the two conditions, so neither gets properties.
  for (const auto& c : std::vector<Case>{{"Pelnor Linux", sbomclient::kLocalhost, 4},
                                         {"Pelnor Linux", sbomclient::kContainerImage, 0},
                                         {"Red Hat Enterprise Linux", sbomclient::kLocalhost, 0}}) {
    Env e(c.osName, "2023");
    e.a->Config().ResourceType = c.type;
    e.c->setDetectorChooser([](const std::string& ns) -> const LiveKernelPatchingDetector& {
      // The cast gives both branches the same base type, so the conditional yields a reference and
      // not a copy.
      return ns == "pelnor" ? static_cast<const LiveKernelPatchingDetector&>(fake) : NoOpDetector();
    });
    e.copy(dbs->sqlite(), "/var/lib/rpm/rpmdb.sqlite");
    e.copy(dbs->ndb(), "/usr/lib/sysimage/rpm/Packages.db");
    auto fs = e.run({"/var/lib/rpm/rpmdb.sqlite", "/usr/lib/sysimage/rpm/Packages.db"});
    // Both databases list the same two packages, and the findings are not merged: 2 + 2 = 4.
    EXPECT_EQ(fs.size(), 4u);
    auto props = e.a->ArtifactProperties();
    // Live-patch properties are added once per database, so two databases with two properties each
    // give 4.
    ASSERT_EQ(props.size(), c.props) << c.osName << " " << c.type;
    if (c.props) {
      EXPECT_EQ(props[0], (properties::Property{kLivePatchingEnabledProperty, "true"}));
      EXPECT_EQ(props[1], (properties::Property{kLivePatchedCVEsProperty, "CVE-2024-0001,CVE-2024-0002"}));
      // Unsigned packages of Pelnor Linux say so in their package URL.
      EXPECT_THAT(fs[0]->GetPURL()->String(), HasSubstr("vendor=false"));
    }
  }
}

TEST(RPMCollector, ParseInventory) {
  // A null list counts as an empty inventory, not as an error.
  EXPECT_TRUE(parseHalvaneInventory(R"({"Content": null})")->empty());
  // A known key with a value of the wrong type fails the whole inventory, unlike an unknown key,
  // whose value may have any type.
  EXPECT_THAT(parseHalvaneInventory(R"({"Content": [{"Name": 5}]})"), ::kestrix::testutil::HasMessage("inventory key \"Name\" is not a text"));
  EXPECT_THAT(parseHalvaneInventory("[]"), ::kestrix::testutil::HasMessage("the inventory is not a JSON object"));
  // The leading directories are free here, while an rpm database path must not be taken for an
  // inventory.
  EXPECT_TRUE(isHalvaneInventoryPath("/any/where/halvane/application-inventory.json"));
  EXPECT_FALSE(isHalvaneInventoryPath("/var/lib/rpm/Packages"));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector

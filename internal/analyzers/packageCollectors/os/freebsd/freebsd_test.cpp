/*
 * Checks the collector against real databases, built by the sqlite3 tool from the shared local.sql
 * or from SQL written in the test. The catalog tests run the whole collector on a prepared target
 * and compare findings and logs; the others call ReadDatabase directly on a database in a
 * temporary folder, to look at fields, errors and licence texts that are easier to see there.
 * Tests of the FreeBSDCollector fixture are skipped where the tool is absent, while the version
 * split needs no database and runs without it.
 */
#include "internal/analyzers/packageCollectors/os/freebsd/freebsd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"

namespace kestrix::analyzers::packageCollectors::os::freebsd {
namespace {

using collectortest::ExpectCatalog;
using collectortest::Finding;
using testartifact::TestArtifact;
using ::testing::ElementsAre;
using Logs = std::vector<std::string>;
const std::string kDB = "/var/db/pkg/local.sqlite";

// Makes a database at hostPath from SQL with Debian's sqlite3.
bool makeDB(const std::string& hostPath, const std::string& sqlFile) {
  // The parent folder is made first because sqlite3 creates a missing database file but not the
  // folders above it. The "&&" makes a failure of either step show in the exit status.
  return testutil::Sh("mkdir -p \"$(dirname " + testutil::ShellQuote(hostPath) + ")\" && sqlite3 " +
                      testutil::ShellQuote(hostPath) + " < " + testutil::ShellQuote(sqlFile)) == 0;
}

Finding app(std::string name, std::string version, std::string purl, std::vector<std::string> licenses = {}) {
  return Finding{.Name = std::move(name), .Version = std::move(version), .PURL = std::move(purl),
                 .Licenses = std::move(licenses), .Type = "application"};
}

// Gives a hook that prepares the target for a catalog case. The codename set here is what comes
// back as distro=14.0 in the expected purls, and the flag decides whether Parse asks for licences.
auto freeBSD(bool licenses) {
  return [=](TestArtifact& a) {
    a.Info().SetPlatform("freebsd");
    a.Info().SetOSCodename("14.0");
    a.Config().ShouldCollectLicenses = licenses;
  };
}

class FreeBSDCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveTool("sqlite3")) GTEST_SKIP() << "needs sqlite3 (scripts/install-deps.sh installs it)";
  }
};

TEST(FreeBSDPackage, VersionAndEpoch) {
  struct Case {
    std::string text, version, epoch;
  };
  // The edges of the split: no comma leaves the epoch empty, a second comma stays in the epoch, an
  // empty text gives two empty parts, and ",3" gives an epoch with no version.
  for (const Case& c : std::vector<Case>{{"8.4.0", "8.4.0", ""}, {"1.20.8,1", "1.20.8", "1"},
                                         {"2.0,1,5", "2.0", "1,5"}, {"", "", ""}, {",3", "", "3"}}) {
    auto p = newPackage(7, "n", c.text);
    EXPECT_EQ(p.version, c.version) << c.text;
    EXPECT_EQ(p.epoch, c.epoch) << c.text;
  }
}

TEST_F(FreeBSDCollector, Catalog) {
  const std::string sql = std::string(KX_TESTDATA_DIR) + "/local.sql";
  auto withDB = [&](std::vector<std::string> at) {
    // Captures by value, since the hook runs after withDB has returned and its parameter is gone.
    return [=](const std::string& root) {
      // The paths start with a slash, so appending them to the root places each database inside
      // the target.
      for (const auto& p : at) ASSERT_TRUE(makeDB(root + p, sql));
    };
  };
  // In name order, as the query sorts them. The stored version "2.0,1,5" of commas shows its epoch
  // as "1%2C5", because the purl encodes the comma, and that package has no licence.
  const std::vector<Finding> withLicences = {
      app("ca_root_nss", "3.93", "pkg:bsd/freebsd/ca_root_nss@3.93?distro=14.0", {"MPL20"}),
      app("commas", "2.0", "pkg:bsd/freebsd/commas@2.0?distro=14.0&epoch=1%2C5"),
      app("curl", "8.4.0", "pkg:bsd/freebsd/curl@8.4.0?distro=14.0", {"MIT"}),
      app("pkg", "1.20.8", "pkg:bsd/freebsd/pkg@1.20.8?distro=14.0&epoch=1", {"BSD2CLAUSE"})};
  // The corrupt file is listed ahead of the good one to show that its failure costs one warning
  // and none of the later findings. Its message says "failed to query" because SQLite reads the
  // file's header only when the first statement needs it, not on opening. The missing database is
  // reported under the target's own path, not that of a staged copy.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "packages with licences",
       .Setup = withDB({kDB}),
       .Paths = {kDB},
       .Want = withLicences,
       .Logs = Logs{},
       .Target = freeBSD(true)},
      {.Name = "without licence collection",
       .Setup = withDB({kDB}),
       .Paths = {kDB},
       .Want = {app("ca_root_nss", "3.93", "pkg:bsd/freebsd/ca_root_nss@3.93?distro=14.0"),
                app("commas", "2.0", "pkg:bsd/freebsd/commas@2.0?distro=14.0&epoch=1%2C5"),
                app("curl", "8.4.0", "pkg:bsd/freebsd/curl@8.4.0?distro=14.0"),
                app("pkg", "1.20.8", "pkg:bsd/freebsd/pkg@1.20.8?distro=14.0&epoch=1")},
       .Target = freeBSD(false)},
      {.Name = "a corrupt database before a good one",
       .Files = {{"/root/var/db/pkg/local.sqlite", "this is not a database"}},
       .Setup = withDB({kDB}),
       .Paths = {"/root/var/db/pkg/local.sqlite", kDB},
       .Want = withLicences,
       .Logs = Logs{"W:failed to collect FreeBSD pkg findings: /root/var/db/pkg/local.sqlite: failed to query: file "
                    "is not a database"},
       .Target = freeBSD(true)},
      {.Name = "a missing database",
       .Paths = {kDB},
       .Want = {},
       .Logs = Logs{"W:failed to collect FreeBSD pkg findings: " + kDB + ": open " + kDB +
                    ": no such file or directory"},
       .Target = freeBSD(true)},
  });
}

TEST_F(FreeBSDCollector, OwnedFilesAndOrder) {
  testutil::TempDir dir;
  ASSERT_TRUE(makeDB(dir / "local.sqlite", std::string(KX_TESTDATA_DIR) + "/local.sql"));
  auto pkgs = ReadDatabase(dir / "local.sqlite", false);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  ASSERT_EQ(pkgs->size(), 4u);
  // Positions are fixed by the query's ORDER BY name: ca_root_nss comes first and pkg last of the
  // four.
  EXPECT_EQ((*pkgs)[0].name, "ca_root_nss");
  EXPECT_TRUE((*pkgs)[0].artifacts.empty());
  EXPECT_THAT((*pkgs)[3].artifacts, ElementsAre("/usr/local/sbin/pkg", "/usr/local/etc/pkg.conf.sample"));
  // The database does hold a licence for pkg, BSD2CLAUSE; the list is empty because licences
  // weren't asked for.
  EXPECT_TRUE((*pkgs)[3].licenses.empty());
}

TEST_F(FreeBSDCollector, NullColumnFailsTheDatabase) {
  testutil::TempDir dir;
  std::string db = dir / "local.sqlite";
  // The shell's single quotes enclose the SQL, so its text values stand in double quotes, which
  // SQLite takes as strings where no column has that name.
  ASSERT_EQ(testutil::Sh("sqlite3 " + testutil::ShellQuote(db) +
                         " 'CREATE TABLE packages (id INTEGER, name TEXT, version TEXT);"
                         " CREATE TABLE files (path TEXT, package_id INTEGER);"
                         " INSERT INTO packages VALUES (1, \"a\", NULL);'"),
            0);
  // Columns count from 0, so the version is column 2. One NULL fails the whole read instead of
  // dropping that row.
  EXPECT_THAT(ReadDatabase(db, false), ::kestrix::testutil::HasMessage("column 2 is NULL"));
}

// pkg(8) records how a port's licences combine: '|' (124) lets the user
// pick one (LICENSE_COMB=dual), '&' (38) asks for all of them (multi).
TEST_F(FreeBSDCollector, LicenceLogicOrIsNotWrittenAsAnd) {
  testutil::TempDir dir;
  std::string db = dir / "local.sqlite";
  ASSERT_TRUE(makeDB(db, std::string(KX_TESTDATA_DIR) + "/local.sql"));
  // Three ways for the logic to matter: perl5 has two licences and 124, both has two and 38, and
  // one has 124 with a single licence. Licence 2 is the MIT row that local.sql already holds.
  ASSERT_EQ(testutil::Sh("sqlite3 " + testutil::ShellQuote(db) +
                         " \"INSERT INTO licenses (id, name) VALUES (4, 'GPLv2'), (5, 'ART10');"
                         " INSERT INTO packages (id, origin, name, version, licenselogic) VALUES"
                         " (5, 'lang/perl5', 'perl5', '5.36.3', 124), (6, 'x/both', 'both', '1.0', 38),"
                         " (7, 'x/one', 'one', '1.0', 124);"
                         " INSERT INTO pkg_licenses VALUES (5, 4), (5, 5), (6, 2), (6, 4), (7, 2);\""),
            0);
  auto pkgs = ReadDatabase(db, true);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  std::map<std::string, std::vector<std::string>> got;
  // Goes through licenseTexts, since ReadDatabase keeps the names apart and only sets the flag;
  // the joining is done there.
  for (const auto& p : *pkgs) got[p.name] = licenseTexts(p);
  EXPECT_THAT(got["perl5"], ElementsAre("GPLv2 OR ART10"));
  EXPECT_THAT(got["both"], ElementsAre("MIT", "GPLv2"));
  // With a single licence ReadDatabase doesn't ask for the logic, so 124 changes nothing.
  EXPECT_THAT(got["one"], ElementsAre("MIT"));
  EXPECT_THAT(got["curl"], ElementsAre("MIT"));
}

// A database made without the column (no pkg(8) writes one) keeps the
// licences as they are.
TEST_F(FreeBSDCollector, WithoutLicenceLogicEveryLicenceHolds) {
  testutil::TempDir dir;
  std::string db = dir / "local.sqlite";
  // The packages table has no licenselogic column, so preparing that query fails and ReadDatabase
  // carries on without it. Package 1 has two licences, as a single one would come out the same
  // either way.
  ASSERT_EQ(testutil::Sh("sqlite3 " + testutil::ShellQuote(db) +
                         " 'CREATE TABLE packages (id INTEGER, name TEXT, version TEXT);"
                         " CREATE TABLE files (path TEXT, package_id INTEGER);"
                         " CREATE TABLE licenses (id INTEGER, name TEXT);"
                         " CREATE TABLE pkg_licenses (package_id INTEGER, license_id INTEGER);"
                         " INSERT INTO packages VALUES (1, \"a\", \"1\"); INSERT INTO licenses VALUES (1, \"MIT\"), (2, \"BSD\");"
                         " INSERT INTO pkg_licenses VALUES (1, 1), (1, 2);'"),
            0);
  auto pkgs = ReadDatabase(db, true);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  ASSERT_EQ(pkgs->size(), 1u);
  EXPECT_THAT(licenseTexts((*pkgs)[0]), ElementsAre("MIT", "BSD"));
}

// The database's write-ahead log is read with it: a package committed only
// to the log (a snapshot of a live system) is listed.
TEST_F(FreeBSDCollector, APackageOnlyInTheWriteAheadLogIsListed) {
  const std::string sql = std::string(KX_TESTDATA_DIR) + "/local.sql";
  // Switching off automatic checkpoints keeps the new row in the log, and copying from inside the
  // session matters because closing the last connection would fold the log into the file and
  // delete it. The copied log is named local.sqlite-wal since SQLite looks for it under the
  // database's own name. Removing live.sqlite* leaves just the copied pair.
  auto withLog = [=](const std::string& root) {
    std::string dir = root + "/var/db/pkg";
    ASSERT_TRUE(makeDB(dir + "/live.sqlite", sql));
    // The copy is taken while the writer still holds the database open, so
    // the insert has not been folded into the file.
    ASSERT_EQ(testutil::Sh("cd " + testutil::ShellQuote(dir) +
                           " && sqlite3 live.sqlite 'PRAGMA journal_mode=WAL;' >/dev/null"
                           " && printf \"PRAGMA wal_autocheckpoint=0;\\nINSERT INTO packages (id, origin, name, version)"
                           " VALUES (9, 'x/late', 'late', '2.0');\\n.shell cp live.sqlite local.sqlite &&"
                           " cp live.sqlite-wal local.sqlite-wal\\n\" | sqlite3 live.sqlite >/dev/null"
                           " && rm -f live.sqlite*"),
              0);
  };
  // The row "late" is found through the log alone, and it is sorted between curl and pkg like a
  // row of the main file.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "write-ahead log",
       .Setup = withLog,
       .Paths = {kDB},
       .Want = {app("ca_root_nss", "3.93", "pkg:bsd/freebsd/ca_root_nss@3.93?distro=14.0"),
                app("commas", "2.0", "pkg:bsd/freebsd/commas@2.0?distro=14.0&epoch=1%2C5"),
                app("curl", "8.4.0", "pkg:bsd/freebsd/curl@8.4.0?distro=14.0"),
                app("late", "2.0", "pkg:bsd/freebsd/late@2.0?distro=14.0"),
                app("pkg", "1.20.8", "pkg:bsd/freebsd/pkg@1.20.8?distro=14.0&epoch=1")},
       .Logs = Logs{},
       .Target = freeBSD(false)},
  });
}

TEST_F(FreeBSDCollector, DatabaseIsNotChanged) {
  testutil::TempDir dir;
  std::string db = dir / "local.sqlite";
  ASSERT_TRUE(makeDB(db, std::string(KX_TESTDATA_DIR) + "/local.sql"));
  // ReadDatabase gets the file itself here, with no staging in between, so a write by the reader
  // would show in these bytes. Licences are requested to bring their queries into the check.
  std::string before = testutil::Slurp(db);
  ASSERT_TRUE(ReadDatabase(db, true).ok());
  EXPECT_EQ(testutil::Slurp(db), before);
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::freebsd

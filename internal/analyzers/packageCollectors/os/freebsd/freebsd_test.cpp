#include "internal/analyzers/packageCollectors/os/freebsd/freebsd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/testutil/files.h"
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
  return testutil::Sh("mkdir -p \"$(dirname " + testutil::ShellQuote(hostPath) + ")\" && sqlite3 " +
                      testutil::ShellQuote(hostPath) + " < " + testutil::ShellQuote(sqlFile)) == 0;
}

Finding app(std::string name, std::string version, std::string purl, std::vector<std::string> licenses = {}) {
  return Finding{.Name = std::move(name), .Version = std::move(version), .PURL = std::move(purl),
                 .Licenses = std::move(licenses), .Type = "application"};
}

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
    return [=](const std::string& root) {
      for (const auto& p : at) ASSERT_TRUE(makeDB(root + p, sql));
    };
  };
  const std::vector<Finding> withLicences = {
      app("ca_root_nss", "3.93", "pkg:bsd/freebsd/ca_root_nss@3.93?distro=14.0", {"MPL20"}),
      app("commas", "2.0", "pkg:bsd/freebsd/commas@2.0?distro=14.0&epoch=1%2C5"),
      app("curl", "8.4.0", "pkg:bsd/freebsd/curl@8.4.0?distro=14.0", {"MIT"}),
      app("pkg", "1.20.8", "pkg:bsd/freebsd/pkg@1.20.8?distro=14.0&epoch=1", {"BSD2CLAUSE"})};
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
  EXPECT_EQ((*pkgs)[0].name, "ca_root_nss");
  EXPECT_TRUE((*pkgs)[0].artifacts.empty());
  EXPECT_THAT((*pkgs)[3].artifacts, ElementsAre("/usr/local/sbin/pkg", "/usr/local/etc/pkg.conf.sample"));
  EXPECT_TRUE((*pkgs)[3].licenses.empty());
}

TEST_F(FreeBSDCollector, NullColumnFailsTheDatabase) {
  testutil::TempDir dir;
  std::string db = dir / "local.sqlite";
  ASSERT_EQ(testutil::Sh("sqlite3 " + testutil::ShellQuote(db) +
                         " 'CREATE TABLE packages (id INTEGER, name TEXT, version TEXT);"
                         " CREATE TABLE files (path TEXT, package_id INTEGER);"
                         " INSERT INTO packages VALUES (1, \"a\", NULL);'"),
            0);
  EXPECT_FALSE(ReadDatabase(db, false).ok());
}

TEST_F(FreeBSDCollector, DatabaseIsNotChanged) {
  testutil::TempDir dir;
  std::string db = dir / "local.sqlite";
  ASSERT_TRUE(makeDB(db, std::string(KX_TESTDATA_DIR) + "/local.sql"));
  std::string before = testutil::Slurp(db);
  ASSERT_TRUE(ReadDatabase(db, true).ok());
  EXPECT_EQ(testutil::Slurp(db), before);
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::freebsd

// A FreeBSD volume whose package database is made with Debian's sqlite3: the
// packages in the document against sqlite3's own listing of the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/os/freebsd/freebsd.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::os::freebsd {
namespace {

class FreeBSDVolumeRun : public testutil::ProgramRun {
 protected:
  FreeBSDVolumeRun() : ProgramRun("kx-freebsd-") {}
};

TEST_F(FreeBSDVolumeRun, PackagesOfTheDatabase) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!testutil::HaveTool("sqlite3")) GTEST_SKIP() << "needs sqlite3 (scripts/install-deps.sh installs it)";
  testutil::TempDir vol("kx-freebsd-vol-");
  // The release file tells the scan which system the volume holds; its VERSION_ID is what the
  // purls below carry as distro=14.0.
  testutil::WriteFile(vol / "var/run/os-release",
                      "NAME=FreeBSD\nVERSION=\"14.0-RELEASE\"\nVERSION_ID=\"14.0\"\nID=freebsd\n");
  std::filesystem::create_directories(vol / "var/db/pkg");
  std::string db = vol / "var/db/pkg/local.sqlite";
  ASSERT_EQ(testutil::Sh("sqlite3 " + testutil::ShellQuote(db) + " < " +
                         testutil::ShellQuote(std::string(KX_TESTDATA_DIR) + "/local.sql")),
            0);

  // name -> "version|licences" as sqlite3 lists them.
  std::map<std::string, std::string> want;
  std::istringstream rows(testutil::Capture(
      "sqlite3 -separator '|' " + testutil::ShellQuote(db) +
      " \"SELECT p.name, p.version, COALESCE((SELECT group_concat(l.name) FROM pkg_licenses pl JOIN licenses l"
      " ON pl.license_id = l.id WHERE pl.package_id = p.id), '') FROM packages p\""));
  for (std::string line; std::getline(rows, line);) {
    // Only the first bar splits the row, so the value keeps the second one: "curl|8.4.0|MIT" is
    // stored under "curl" as "8.4.0|MIT". A package without licences ends in a bare bar, thanks to
    // the COALESCE.
    auto bar = line.find('|');
    want[line.substr(0, bar)] = line.substr(bar + 1);
  }
  // Guards the comparison at the end, which an empty listing and an empty document would otherwise
  // pass.
  ASSERT_EQ(want.size(), 4u);

  ASSERT_EQ(Run("volume --path " + testutil::ShellQuote(vol.path()) +
                " --scanners freebsd-pkg --collect-licenses --outfile out.json"),
            0)
      << Logs();
  std::ifstream in(dir_ / "out.json");
  auto doc = nlohmann::json::parse(in);
  std::map<std::string, std::string> got;
  std::set<std::string> purls;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    std::string purl = c.value("purl", "");
    // The document may list components other than the database's packages; those have no row to be
    // compared with.
    if (!purl.starts_with("pkg:bsd/")) continue;
    purls.insert(purl);
    std::string version = c.value("version", "");
    auto q = purl.find("epoch=");
    if (q != std::string::npos) {
      // The database keeps version and epoch in one text, so it is put together again here.
      // Everything after "epoch=" is taken, which relies on epoch being the last qualifier:
      // "epoch=1%2C5" decodes to "1,5", and version "2.0" becomes "2.0,1,5".
      std::string epoch = purl.substr(q + 6);
      for (auto at = epoch.find("%2C"); at != std::string::npos; at = epoch.find("%2C")) epoch.replace(at, 3, ",");
      version += "," + epoch;
    }
    got[c.value("name", "")] = version;
  }
  EXPECT_TRUE(purls.contains("pkg:bsd/freebsd/curl@8.4.0?distro=14.0")) << doc.dump(1);
  EXPECT_TRUE(purls.contains("pkg:bsd/freebsd/pkg@1.20.8?distro=14.0&epoch=1"));
  // Licences reach the document as normalised expressions; compare the
  // names as the collector reads them from the database.
  auto pkgs = ReadDatabase(db, true);
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Message();
  for (const auto& p : *pkgs) {
    std::string lic;
    // A comma is what group_concat puts between names by default, so both sides join alike.
    for (const auto& l : p.licenses) lic += (lic.empty() ? "" : ",") + l;
    // Appends to the version taken from the document. A package the document lacks gets an entry
    // with no version, and one that only the document has gets no bar, so either shows up as a
    // mismatch.
    got[p.name] += "|" + lic;
  }
  EXPECT_EQ(got, want) << Logs();
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::freebsd

/*
 * Feeds RPM databases of several formats through the file scanner and the collector and compares
 * the findings and log lines with the expected ones. The databases come from a shared fixture, and
 * each case copies one to a path where the scanner should pick it up.
 */
#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/os/rpm/rpm.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmcollector.h"
#include "internal/rpmdb/testfixtures.h"
#include "internal/testutil/files.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {
namespace {

using collectortest::ExpectCatalog;
using collectortest::Finding;
using Logs = std::vector<std::string>;

TEST(RPMCollectorCatalog, DatabasesOfEveryFormatPickedByTheScanner) {
  const auto& dbs = rpmdb::testfixtures::MakeDatabases();
  // Without the fixture databases there is nothing to compare, so the test is skipped with the
  // fixture's reason.
  if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
  auto copyTo = [](std::vector<std::pair<std::string, std::string>> files) {
    // The list is captured by value because the returned function runs after copyTo has ended and
    // its parameter is gone.
    return [files](const std::string& root) {
      for (const auto& [from, to] : files) testutil::WriteFile(root + to, testutil::Slurp(from));
    };
  };
  auto want = [](const std::string& path) {
    // The stand-in target knows no operating system.
    const std::string q = "?arch=noarch&distro=unknown&epoch=2&source=kxdemo-1.4.2-3.el9.src.rpm&stream=kxdemo:1.4";
    // The findings are the same for each format apart from the path, so a difference points to the
    // reader of that format.
    return std::vector<Finding>{
        {.Name = "kxdemo", .Version = "1.4.2-3.el9", .PURL = "pkg:rpm/unknown/kxdemo@1.4.2-3.el9" + q,
         .Path = path, .Licenses = {"MIT"}, .Type = "application"},
        {.Name = "kxdemo-libs", .Version = "1.4.2-3.el9", .PURL = "pkg:rpm/unknown/kxdemo-libs@1.4.2-3.el9" + q,
         .Path = path, .Licenses = {"MIT and BSD"}, .Type = "application"}};
  };
  // An empty Logs value expects no log line at all. The last case holds 100 zero bytes, so the
  // magic number reads as 0 and the failure becomes one warning with no findings.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "sqlite",
       .Setup = copyTo({{dbs.sqlite(), "/usr/lib/sysimage/rpm/rpmdb.sqlite"}}),
       .Through = filescanners::os::rpm::NewFileScanner(),
       .Want = want("/usr/lib/sysimage/rpm/rpmdb.sqlite"),
       .Logs = Logs{}},
      {.Name = "berkeley db, big-endian",
       .Setup = copyTo({{dbs.bdbBE(), "/var/lib/rpm/Packages"}}),
       .Through = filescanners::os::rpm::NewFileScanner(),
       .Want = want("/var/lib/rpm/Packages"),
       .Logs = Logs{}},
      {.Name = "ndb",
       .Setup = copyTo({{dbs.ndb(), "/root/var/lib/rpm/Packages.db"}}),
       .Through = filescanners::os::rpm::NewFileScanner(),
       .Want = want("/root/var/lib/rpm/Packages.db"),
       .Logs = Logs{}},
      {.Name = "not a database",
       .Files = {{"/var/lib/rpm/Packages", std::string(100, '\0')}},
       .Through = filescanners::os::rpm::NewFileScanner(),
       .Want = {},
       .Logs = Logs{"W:failed to collect RPM package findings: failed to read RPM DB: /var/lib/rpm/Packages: "
                    "unexpected DB magic number: 0"}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector

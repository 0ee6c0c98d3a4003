/*
 * Tests the operating system package scanners against artifacts with made-up file lists, platforms
 * and OS names. Most cases go through scan(), which sets the file list, binds the scanner with
 * Init, runs it and returns the artifact's events. OS details must be set on the artifact before
 * that call, because the scanners read them while scanning. The expected lists use ElementsAre, so
 * the order of paths is checked as well as their presence.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/os/alpineFileScanner/alpineFileScanner.h"
#include "internal/analyzers/filescanners/os/distroless/distroless.h"
#include "internal/analyzers/filescanners/os/dpkg/dpkg.h"
#include "internal/analyzers/filescanners/os/freebsd/freebsd.h"
#include "internal/analyzers/filescanners/os/rpm/rpm.h"
#include "internal/analyzers/filescanners/os/windows/windows.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::os {
namespace {

using packageCollectors::os::testartifact::NewTestArtifact;
using packageCollectors::os::testartifact::ScopedCapture;
using packageCollectors::os::testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::vector<std::string> kOS{"os", "pkg-scanner"};

// The set sorts these paths, so the order written here has no effect on the scanner.
std::shared_ptr<dpkg::FileScanner> newDpkg() {
  return std::make_shared<dpkg::FileScanner>(
      "dpkg", kOS, "Scans installed Debian packages",
      std::set<std::string>{"/var/lib/dpkg/status", "/lib/dpkg/status", "/root/var/lib/dpkg/status"});
}

// Here the order does matter: it is the preference for an OS ID the scanner has no order of its
// own for.
std::shared_ptr<alpineFileScanner::FileScanner> newApk() {
  return std::make_shared<alpineFileScanner::FileScanner>(
      "alpine-apk", kOS, "Scans packages installed with apk",
      std::vector<std::string>{"/lib/apk/db/installed", "/usr/lib/apk/db/installed", "/root/lib/apk/db/installed",
                               "/root/usr/lib/apk/db/installed"});
}

// Runs one scan over the file list and gives the events it published.
std::vector<packageCollectors::os::testartifact::PublishedEvent> scan(analyzers::FileScanner& s,
                                                                      const std::shared_ptr<TestArtifact>& a,
                                                                      std::vector<std::string> files,
                                                                      const artifacts::PropertyList& props = {}) {
  // The list has to be in place before the view passed to Init is made from it.
  a->SetFileList(std::move(files));
  // Init returns an empty Error on success, which tests as false. EXPECT rather than ASSERT is
  // needed, as ASSERT cannot be used in a function that returns a value.
  EXPECT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), props);
  return a->Events();
}

TEST(Dpkg, PublishesOnlyTheFirstStatusFileWithTheReceivedProperties) {
  auto s = newDpkg();
  auto a = NewTestArtifact();
  artifacts::PropertyList props{{"pelnor:quillan:sbom_generator:layer_diff_id", "sha256:abc"}};
  // Both status files are known, but the /root copy stands first in the list and so is the one
  // expected.
  auto ev = scan(*s, a, {"/etc/passwd", "/root/var/lib/dpkg/status", "/var/lib/dpkg/status"}, props);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Topic, "found-dpkg-file");
  EXPECT_EQ(ev[0].ScannerName, "dpkg");
  EXPECT_THAT(ev[0].Paths, ElementsAre("/root/var/lib/dpkg/status"));
  // The properties must arrive unchanged, since the scanner only passes them through.
  EXPECT_EQ(ev[0].Props, props);
}

TEST(Dpkg, NoMatchPublishesNothingAndDefaultPathsAreTheTable) {
  auto s = newDpkg();
  auto a = NewTestArtifact();
  // Both names merely begin with a known path; lookup is on the whole path, so neither matches.
  EXPECT_THAT(scan(*s, a, {"/var/lib/dpkg/status.d/base", "/var/lib/dpkg/status-old"}), IsEmpty());
  auto d = s->GetDefaultLocalhostScanFilepaths();
  // Copying into a set makes the check independent of the returned order; the expected paths are
  // therefore sorted.
  EXPECT_THAT(std::set<std::string>(d.begin(), d.end()),
              ElementsAre("/lib/dpkg/status", "/root/var/lib/dpkg/status", "/var/lib/dpkg/status"));
}

TEST(Apk, PreferenceFollowsTheOperatingSystemId) {
  struct Case {
    std::string id;
    std::vector<std::string> files;
    std::string want;  // empty: no event
  };
  // /usr/lib stands first on purpose: a scanner that took the first listed match would fail the
  // alpine cases.
  const std::vector<std::string> both{"/usr/lib/apk/db/installed", "/lib/apk/db/installed"};
  // "Alpine" covers the lower-casing of the ID, and "unknown" the fallback to the registered
  // order. In the second alpine case with /root paths, /lib and /root/lib are absent, so /usr/lib,
  // third in the order, beats the /root/usr/lib copy listed before it. The last case has only near
  // misses.
  const std::vector<Case> cases = {
      {"alpine", both, "/lib/apk/db/installed"},
      {"Alpine", both, "/lib/apk/db/installed"},
      {"wolfi", both, "/usr/lib/apk/db/installed"},
      {"chainguard", both, "/usr/lib/apk/db/installed"},
      {"unknown", both, "/lib/apk/db/installed"},
      {"wolfi", {"/root/usr/lib/apk/db/installed", "/root/lib/apk/db/installed"}, "/root/usr/lib/apk/db/installed"},
      {"alpine", {"/root/usr/lib/apk/db/installed", "/usr/lib/apk/db/installed"}, "/usr/lib/apk/db/installed"},
      {"alpine", {"/lib/apk/db/installed.bak", "/lib/apk/db"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.want);
    // A new scanner and artifact for each case keep the event count below to one scan.
    auto s = newApk();
    auto a = NewTestArtifact();
    a->Info().SetOSID(c.id);
    auto ev = scan(*s, a, c.files);
    if (c.want.empty()) {
      EXPECT_THAT(ev, IsEmpty());
      continue;
    }
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Topic, "found-alpine-apk-db");
    EXPECT_THAT(ev[0].Paths, ElementsAre(c.want));
  }
  // The defaults must keep the registered order, as no OS ID is consulted for them.
  EXPECT_THAT(newApk()->GetDefaultLocalhostScanFilepaths(),
              ElementsAre("/lib/apk/db/installed", "/usr/lib/apk/db/installed", "/root/lib/apk/db/installed",
                          "/root/usr/lib/apk/db/installed"));
}

TEST(Distroless, OnlyOnDebianOrUbuntuImages) {
  struct Case {
    sbomclient::ResourceType type;
    std::string osName;
    bool publishes;
  };
  // Each refused case breaks one condition: a foreign OS name, a lower-case name, or a resource
  // type that is not a container image.
  const std::vector<Case> cases = {
      {sbomclient::kContainerImage, "Debian GNU/Linux", true},
      {sbomclient::kContainerImage, "Ubuntu", true},
      {sbomclient::kContainerImage, "Alpine Linux", false},
      {sbomclient::kContainerImage, "debian", false},
      {sbomclient::kDirectory, "Debian GNU/Linux", false},
      {sbomclient::kVolume, "Ubuntu", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osName + " " + std::to_string(c.type));
    // The directory ends in a slash, which keeps the plain status file out of the prefix match.
    distroless::FileScanner s("debian-distroless", kOS,
                              "Scans packages installed in DPKG (Debian & Ubuntu) distroless containers",
                              "/var/lib/dpkg/status.d/");
    auto a = NewTestArtifact();
    a->Config().ResourceType = c.type;
    a->Info().SetOSName(c.osName);
    // Of the four paths, the .md5sums file fails the suffix rule and /var/lib/dpkg/status the
    // prefix rule, leaving base and libssl3.
    auto ev = scan(s, a,
                   {"/var/lib/dpkg/status.d/base", "/var/lib/dpkg/status.d/base.md5sums", "/var/lib/dpkg/status",
                    "/var/lib/dpkg/status.d/libssl3"});
    if (!c.publishes) {
      EXPECT_THAT(ev, IsEmpty());
      continue;
    }
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Topic, "found-distroless-package-file");
    EXPECT_THAT(ev[0].Paths, ElementsAre("/var/lib/dpkg/status.d/base", "/var/lib/dpkg/status.d/libssl3"));
  }
}

// The same five paths are scanned under two OS names, so the difference between the results comes
// from the name alone.
TEST(Rpm, HalvaneTakesOnlyInventoriesOthersTakeEverything) {
  // The lower-case packages path is a near miss that neither run may publish.
  const std::vector<std::string> files{"/var/lib/rpm/Packages", "/usr/lib/sysimage/rpm/rpmdb.sqlite",
                                       "/var/lib/rpm/packages", "/var/lib/halvane/inventory/application.json",
                                       "/lib/rpm/Packages.db"};
  {
    auto s = rpm::NewFileScanner();
    auto a = NewTestArtifact();
    a->Info().SetOSName("Halvane Container Host");
    auto ev = scan(*s, a, files);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Topic, "found-rhel-rpm-db");
    // On this OS name the rpm databases in the list are left out and only the inventory file
    // remains.
    EXPECT_THAT(ev[0].Paths, ElementsAre("/var/lib/halvane/inventory/application.json"));
  }
  {
    auto s = rpm::NewFileScanner();
    auto a = NewTestArtifact();
    a->Info().SetOSName("Red Hat Enterprise Linux");
    auto ev = scan(*s, a, files);
    ASSERT_EQ(ev.size(), 1u);
    // Under the other OS name the inventory is published along with the databases, in file-list
    // order.
    EXPECT_THAT(ev[0].Paths,
                ElementsAre("/var/lib/rpm/Packages", "/usr/lib/sysimage/rpm/rpmdb.sqlite",
                            "/var/lib/halvane/inventory/application.json", "/lib/rpm/Packages.db"));
  }
}

// Fixes the size of the default list and some of its positions, so a reordered or shortened table
// is noticed.
TEST(Rpm, DefaultPathsAreTheFifteenDatabasesThenTheHostInventory) {
  auto s = rpm::NewFileScanner();
  // The factory's result is reached through the provider interface, and the cast gives null if the
  // scanner does not implement it.
  auto* provider = dynamic_cast<DefaultLocalhostScanFilepathsProvider*>(s.get());
  ASSERT_NE(provider, nullptr);
  auto d = provider->GetDefaultLocalhostScanFilepaths();
  // Fifteen databases at 0 to 14 and the inventory at 15; ASSERT stops the test before a short
  // list is indexed out of range.
  ASSERT_EQ(d.size(), 16u);
  EXPECT_EQ(d[0], "/usr/lib/sysimage/rpm/rpmdb.sqlite");
  EXPECT_EQ(d[1], "/usr/lib/sysimage/rpm/Packages");
  EXPECT_EQ(d[4], "/var/lib/rpm/Packages");
  EXPECT_EQ(d[14], "/lib/rpm/Packages.db");
  EXPECT_EQ(d[15], "/var/lib/halvane/inventory/application.json");
  EXPECT_EQ(s->GetFileScannerName(), "rhel-rpm");
  EXPECT_THAT(s->GetFileScannerGroups(), ElementsAreArray(kOS));
  EXPECT_EQ(s->GetFileScannerDescription(), "Scans installed rpm packages");
}

TEST(FreeBSD, OnlyOnFreeBSDAndWarnsAboutSeveralDatabases) {
  const std::vector<std::string> files{"/var/db/pkg/local.sqlite", "/root/var/db/pkg/local.sqlite"};
  // A fresh scanner for each run, so nothing bound by the first Init carries over.
  auto make = [] {
    return std::make_shared<freebsd::FileScanner>(
        "freebsd-pkg", kOS, "Scans installed FreeBSD packages",
        std::set<std::string>{"/var/db/pkg/local.sqlite", "/db/pkg/local.sqlite", "/root/var/db/pkg/local.sqlite"});
  };
  {
    auto a = NewTestArtifact();
    a->Info().SetPlatform("linux");
    // The list holds known databases, so only the platform can be the reason for no event.
    EXPECT_THAT(scan(*make(), a, files), IsEmpty());
  }
  // Capture has to begin before the scan, or the warning would be missed.
  ScopedCapture log;
  auto a = NewTestArtifact();
  a->Info().SetPlatform("freebsd");
  auto ev = scan(*make(), a, files);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Topic, "found-freebsd-pkg-file");
  // Both databases belong in one event; a second one adds a warning but does not shorten the list.
  EXPECT_THAT(ev[0].Paths, ElementsAreArray(files));
  auto warnings = log->Messages("WARN");
  // One warning for the whole scan, not one for each database.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("found multiple FreeBSD package database files: "));
  // The message must name the paths found, not just say that there are several.
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("/root/var/db/pkg/local.sqlite"));
}

// The event here is a signal that the platform is Windows, not a list of files.
// FileScannerBase::publish drops empty path lists, so such an event cannot come through it.
TEST(WindowsKB, PublishesAnEmptyListOnWindowsOnly) {
  for (const std::string platform : {"windows", "linux"}) {
    windows::FileScanner s("windows-kb", {"pkg-scanner"}, "Scans for Windows Knowledge Base(KB)",
                           "ScanningWindowsPlatform");
    auto a = NewTestArtifact();
    a->Info().SetPlatform(platform);
    // The listed file must not turn up in the event, which is expected to carry no paths.
    auto ev = scan(s, a, {"/Windows/System32/config/SOFTWARE"});
    if (platform != "windows") {
      EXPECT_THAT(ev, IsEmpty());
      continue;
    }
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Topic, "ScanningWindowsPlatform");
    // An event with no paths is different from no event, which is why the count is asserted first.
    EXPECT_THAT(ev[0].Paths, IsEmpty());
  }
}

// Without Init the artifact pointer is still null, and ScanFiles has to return before using it.
TEST(Scanners, ScanWithoutInitDoesNothing) {
  auto s = newDpkg();
  s->ScanFiles(*Context::Background(), {});  // no artifact bound: must not crash
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::os

/*
 * Drives the dpkg collector over temporary directory trees and compares what comes out with fixed
 * expectations and, where dpkg-query is installed, with that tool's own listing. Most tests write
 * a status file and its neighbours, build an artifact rooted at the tree, set its OS facts and
 * configuration, call Init, publish a "found-dpkg-file" event, and read findings, OS properties or
 * captured warnings back. Grouping and journal tests skip the event and call getPackageLists or
 * readDatabase after Init. Init has to come first, because it hands the collector the artifact and
 * file view that later calls read through.
 */
#include "internal/analyzers/packageCollectors/os/dpkgcollector/dpkgcollector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/artifacts/readcap.h"
#include "internal/findings/findings.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::os::dpkgcollector {
namespace {

using testartifact::NewTestArtifact;
using testartifact::ScopedCapture;
using testartifact::TempTree;
using testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Five records from three sources. libssl3 stands before openssl, so a binary opens the openssl
// group before its namesake is read, and glibc has no record of its own, so that group exists
// through its binaries alone. The text ends in a single newline, so a test that appends a stanza
// must add a blank line first.
const std::string kStatus =
    "Package: libssl3\nStatus: install ok installed\nArchitecture: amd64\nSource: openssl\nVersion: 3.0.11-1~deb12u2\n\n"
    "Package: openssl\nStatus: install ok installed\nArchitecture: amd64\nVersion: 3.0.11-1~deb12u2\n\n"
    "Package: libc6\nStatus: install ok installed\nArchitecture: amd64\nSource: glibc\nVersion: 2.36-9+deb12u4\n\n"
    "Package: libc-bin\nStatus: install ok installed\nArchitecture: amd64\nSource: glibc\nVersion: 2.36-9+deb12u4\n\n"
    "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.2.15-2+b2\n";

std::vector<std::string> names(const std::vector<artifacts::PackageFindingPtr>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f->GetName());
  return out;
}

std::vector<std::string> nestedNames(const findings::PackageFinding& f) {
  std::vector<std::string> out;
  for (const auto& n : f.GetNestedPackages()) out.push_back(n->GetName());
  return out;
}

// Runs status text through getPackageLists without an event and gives the grouped list. A failed
// read records a failure and gives an empty vector, so callers assert the size before they index
// into it. The null factory means no Ubuntu Pro probe is involved.
std::vector<Package> records(const std::string& text) {
  TempTree t;
  t.Write("/var/lib/dpkg/status", text);
  auto a = NewTestArtifact(t.Root());
  auto c = NewPackageCollectorWithProStatus(nullptr);
  EXPECT_FALSE(c->Init(*a));
  auto lists = c->getPackageLists("/var/lib/dpkg/status");
  EXPECT_TRUE(lists.ok());
  return lists.ok() ? lists->grouped : std::vector<Package>{};
}

class Debian : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("/var/lib/dpkg/status", kStatus);
    t.Write("/var/lib/dpkg/info/libc6:i386.list", "/lib/i386-linux-gnu/libc.so.6\n");
    // Two details of list files are planted here: the "/." entry dpkg writes for the root
    // directory, which must come out as "/", and a carriage return at the line's end, which must
    // not become part of the path.
    t.Write("/var/lib/dpkg/info/libc6:amd64.list", "/.\n/lib/x86_64-linux-gnu/libc.so.6\r\n");
    t.Write("/var/lib/dpkg/info/bash.list", "/bin/bash\n/usr/share/doc/bash\n");
    // Shares the info folder and the package name with bash.list but is no file list; its content
    // must not show up among the files of bash.
    t.Write("/var/lib/dpkg/info/bash.md5sums", "abc  bin/bash\n");
    // The indented line must not count as a licence, the carriage return after MIT must go, and
    // the second Apache-2.0 must stay, since duplicates are not folded at this level.
    t.Write("/usr/share/doc/openssl/copyright", "Files: *\nLicense: Apache-2.0\n License: indented\nLicense: MIT\r\nLicense: Apache-2.0\n");
    t.Write("/usr/share/doc/libssl3/copyright", "License: Apache-2.0\n");
    a = NewTestArtifact(t.Root());
    a->Info().SetOSName("Debian GNU/Linux");
    a->Info().SetOSID("debian");
    a->Info().SetOSCodename("bookworm");
    a->Config().ResourceType = sbomclient::kVolume;
    c = NewPackageCollectorWithProStatus(nullptr);
    // Init returns an error value, so false means success. ASSERT in SetUp also keeps the test
    // body from running on a collector that was not set up.
    ASSERT_FALSE(c->Init(*a));
  }
  // Sends the topic and collector type the dpkg collector answers to. Findings gather in the
  // artifact, so a second call in one test adds to those of the first.
  void publish(const std::vector<std::string>& paths = {"/var/lib/dpkg/status"}) {
    a->PublishEvent("found-dpkg-file", "dpkg", paths, {});
  }
  TempTree t;
  std::shared_ptr<TestArtifact> a;
  std::shared_ptr<PackageCollector> c;
};

TEST_F(Debian, SourceGroupsWithTheirBinariesAndPackageURLs) {
  publish();
  auto fs = a->PackageFindings();
  // Groups come in the order in which their first member is read: libssl3 opens openssl, libc6
  // opens glibc, then bash stands alone.
  ASSERT_THAT(names(fs), ElementsAre("openssl", "glibc", "bash"));
  EXPECT_EQ(fs[0]->GetPURL()->String(), "pkg:deb/debian/openssl@3.0.11-1~deb12u2?arch=amd64&distro=bookworm&epoch=0");
  ASSERT_THAT(nestedNames(*fs[0]), ElementsAre("libssl3"));
  EXPECT_EQ(fs[0]->GetNestedPackages()[0]->GetPURL()->String(),
            "pkg:deb/debian/libssl3@3.0.11-1~deb12u2?arch=amd64&distro=bookworm&epoch=0&source=openssl");
  EXPECT_THAT(nestedNames(*fs[1]), ElementsAre("libc6", "libc-bin"));
  // No record is named glibc, so version and architecture come from its binaries. The "+" in the
  // version is written as %2B while "~" stays as it is, and a version without an epoch gives
  // epoch=0.
  EXPECT_EQ(fs[1]->GetPURL()->String(), "pkg:deb/debian/glibc@2.36-9%2Bdeb12u4?arch=amd64&distro=bookworm&epoch=0");
  EXPECT_EQ(fs[1]->GetNestedPackages()[0]->GetPURL()->String(),
            "pkg:deb/debian/libc6@2.36-9%2Bdeb12u4?arch=amd64&distro=bookworm&epoch=0&source=glibc");
  EXPECT_THAT(nestedNames(*fs[2]), IsEmpty());
  EXPECT_EQ(fs[2]->GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), "/var/lib/dpkg/status");
  EXPECT_EQ(fs[2]->GetPropertyValue("pelnor:quillan:sbom_generator:source_package_collector"), "dpkg");
}

TEST_F(Debian, OwnedFilesFromTheListOfTheRecordsArchitecture) {
  publish();
  auto fs = a->PackageFindings();
  ASSERT_EQ(fs.size(), 3u);
  // libc6:i386.list sorts after libc6:amd64.list; the amd64 record keeps its own.
  EXPECT_THAT(fs[1]->GetNestedPackages()[0]->GetArtifacts(), ElementsAre("/", "/lib/x86_64-linux-gnu/libc.so.6"));
  // This list has no architecture in its file name, and it still serves the amd64 record of bash.
  EXPECT_THAT(fs[2]->GetArtifacts(), ElementsAre("/bin/bash", "/usr/share/doc/bash"));
}

TEST_F(Debian, LicencesOnlyWhenAskedFromLicenseLinesInOrder) {
  publish();
  for (const auto& f : a->PackageFindings()) EXPECT_THAT(f->GetLicenses().Expression, IsEmpty());
  EXPECT_THAT(c->getLicenses("openssl"), ElementsAre(" Apache-2.0", " MIT", " Apache-2.0"));
  EXPECT_THAT(c->getLicenses("missing"), IsEmpty());
  a->Config().ShouldCollectLicenses = true;
  auto lists = c->getPackageLists("/var/lib/dpkg/status");
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists->grouped.size(), 3u);
  // The source package takes the licences of the record that opened its group.
  EXPECT_THAT(lists->grouped[0].Licenses, ElementsAre(" Apache-2.0"));
}

TEST_F(Debian, NamesThatWouldLeaveTheDocumentationDirectoryAreNotLookedUp) {
  t.Write("/usr/share/doc/copyright", "License: should-not-be-read\n");
  t.Write("/usr/share/secret/copyright", "License: should-not-be-read\n");
  EXPECT_THAT(c->getLicenses(".."), IsEmpty());
  EXPECT_THAT(c->getLicenses("../secret"), IsEmpty());
  EXPECT_THAT(c->getLicenses("a/b"), IsEmpty());
}

TEST_F(Debian, CorruptStatusFileGivesOneWarningNamingItAndTheScanGoesOn) {
  // The explicit length is needed because the bytes contain NULs, at which a plain literal would
  // end. It also cuts the text in the middle of the last field name, so that line has no colon and
  // counts as damage of its own.
  t.Write("/var/lib/dpkg/status", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0garbage\nPackage: x\nVersion: 1\n", 36));
  t.MkDir("/root/var/lib/dpkg/status");  // a directory where a file was announced
  ScopedCapture log;
  publish({"/var/lib/dpkg/status", "/root/var/lib/dpkg/status"});
  EXPECT_THAT(a->PackageFindings(), IsEmpty());
  // The garbage and the stanza cut short after it ("Versi") are two damaged
  // stanzas, one warning each.
  EXPECT_THAT(log->Messages("WARN"),
              ElementsAre("skipping a damaged stanza of dpkg status file /var/lib/dpkg/status at line 1",
                          "skipping a damaged stanza of dpkg status file /var/lib/dpkg/status at line 3",
                          HasSubstr("/root/var/lib/dpkg/status")));
}

TEST_F(Debian, MissingInfoDirectoryIsAWarningAndFindingsRemain) {
  // The folder goes away after Init and before the event, and the warning still falls into the
  // capture, so the folder is listed while the event is handled. Five records share one warning,
  // since the listing fails once and not per package.
  std::filesystem::remove_all(t.Root() + "/var/lib/dpkg/info");
  ScopedCapture log;
  publish();
  EXPECT_EQ(a->PackageFindings().size(), 3u);
  ASSERT_EQ(log->Messages("WARN").size(), 1u);
  EXPECT_THAT(log->Messages("WARN")[0], ::testing::StartsWith("failed to collect artifact: "));
}

TEST_F(Debian, OverlongListLineIsAWarningAndLeavesThatPackageWithoutFiles) {
  // The first line is valid and short, yet bash ends up with no files: a list that can't be read
  // to its end is dropped whole, because a partial list would pass for a complete one.
  t.Write("/var/lib/dpkg/info/bash.list", "/bin/bash\n/" + std::string(70000, 'x') + "\n");
  ScopedCapture log;
  publish();
  auto fs = a->PackageFindings();
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_THAT(fs[2]->GetArtifacts(), IsEmpty());
  ASSERT_EQ(log->Messages("WARN").size(), 1u);
  EXPECT_THAT(log->Messages("WARN")[0], HasSubstr("failed to scan file: /var/lib/dpkg/info/bash.list, error: "));
}

// Without --max-read-file-size a status line stops at the default read
// cap: a sparse run of zeros is not held whole, the other stanzas stay.
TEST_F(Debian, AStatusLinePastTheDefaultReadCapIsNotHeld) {
  const std::string path = t.Write("/var/lib/dpkg/status", std::string(kStatus) + "\nPackage: big\nVersion: 1\nDescription: ");
  // Growing the file with truncate fills it with zeros that take no disk space. The extra 4096
  // bytes outweigh the few hundred bytes of text before the Description line, so that line by
  // itself passes the cap, not just the file as a whole.
  ASSERT_EQ(::truncate(path.c_str(), artifacts::kDefaultReadCapBytes + 4096), 0);
  // Appending first ends the long line and its stanza, then adds a normal one. Finding "after"
  // shows that the reader skips to the end of the overlong line and picks up again at the next
  // stanza, while "big" is lost as a whole.
  std::ofstream(path, std::ios::app) << "\n\nPackage: after\nVersion: 2\n";
  a->Config().MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  ScopedCapture log;
  publish();
  auto got = names(a->PackageFindings());
  EXPECT_THAT(got, ElementsAre("openssl", "glibc", "bash", "after"));
  EXPECT_THAT(log->Messages("WARN"),
              ElementsAre(::testing::AllOf(HasSubstr("skipping a stanza of dpkg status file /var/lib/dpkg/status at line "),
                                           HasSubstr("the line passes the read cap (67108864 bytes)"))));
}

TEST(Grouping, DeinstalledNamesakeGivesUpItsGroup) {
  auto g = records(
      "Package: src1\nStatus: deinstall ok config-files\nVersion: 1\n\n"
      "Package: bin1\nStatus: install ok installed\nSource: src1\nVersion: 1\n\n"
      "Package: bin2\nSource: src1\nVersion: 1\n\n"
      "Package: lonely\nStatus: deinstall ok config-files\nVersion: 2\n\n"
      "Package: nostatus\nVersion: 3\n");
  // src1 has a record, but a removed one, so it can't head a group; bin1 and bin2 move to the top
  // level under their own names and keep src1 as Source. lonely is dropped as removed. bin2 and
  // nostatus carry no Status line and count as present.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].Name, "bin1");
  EXPECT_EQ(g[0].Source, "src1");
  EXPECT_THAT(g[0].Binaries, IsEmpty());
  EXPECT_EQ(g[1].Name, "bin2");
  EXPECT_EQ(g[2].Name, "nostatus");
  // The record said "install ok installed", but the grouped entry has a blank Status. Code that
  // needs the state must look at it before grouping.
  EXPECT_EQ(g[0].Status, "");
}

TEST(Grouping, ARemovedRecordOfAnotherArchitectureLeavesTheInstalledOneItsGroup) {
  auto g = records(
      "Package: libfoo\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1\n\n"
      "Package: libfoo-dev\nStatus: install ok installed\nSource: libfoo\nArchitecture: amd64\nVersion: 1\n\n"
      "Package: libfoo\nStatus: deinstall ok config-files\nArchitecture: i386\nVersion: 1\n");
  // The removed i386 record comes last, when the group already stands. Going by name alone it
  // would dissolve the group, as in the test above; the installed amd64 record of the same name
  // keeps it, with libfoo-dev still nested.
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].Name, "libfoo");
  EXPECT_EQ(g[0].CpuArch, "amd64");
  ASSERT_EQ(g[0].Binaries.size(), 1u);
  EXPECT_EQ(g[0].Binaries[0]->GetName(), "libfoo-dev");
}

TEST(Grouping, OneSourceAtTwoVersionsGivesTwoGroups) {
  auto g = records("Package: libfoo1\nSource: foo\nVersion: 1.0\n\nPackage: libfoo2\nSource: foo (2.0)\nVersion: 2.0+b1\n");
  // Groups are told apart by source name and source version. libfoo1 gives no version in its
  // Source field, so its own 1.0 is used; libfoo2 names 2.0 there, which wins over its binary
  // version 2.0+b1.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].Name, "foo");
  EXPECT_EQ(g[0].Version, "1.0");
  EXPECT_EQ(g[1].Name, "foo");
  EXPECT_EQ(g[1].Version, "2.0");
  ASSERT_EQ(g[1].Binaries.size(), 1u);
  EXPECT_EQ(g[1].Binaries[0]->GetName(), "libfoo2");
}

// A probe with a canned answer, either a value or an error, that counts how often it is asked. The
// count is what shows that a result is kept between events.
class FakeProStatus : public ubuntuProStatusRetrieverInterface {
 public:
  explicit FakeProStatus(Result<bool> answer) : answer_(std::move(answer)) {}
  Result<bool> IsProSubscription() override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  Result<bool> answer_;
};

TEST(UbuntuPro, PropertiesOnceOnUbuntuAndNeverElsewhere) {
  struct Case {
    std::string osName;
    Result<bool> answer;
    int wantCalls;
    bool wantProps;
  };
  // The second and third rows pin that "no" and a failed probe are final answers: with two events
  // the count stays at one, so nothing is asked again. The Debian row has a probe that would say
  // yes, which shows that the OS name decides before the probe is consulted.
  const std::vector<Case> cases = {{"Ubuntu", true, 1, true},
                                   {"Ubuntu", false, 1, false},
                                   {"Ubuntu", Error::New("open /var/lib/ubuntu-advantage/status.json: no such file"), 1, false},
                                   {"Debian GNU/Linux", true, 0, false}};
  for (const auto& tc : cases) {
    TempTree t;
    t.Write("/var/lib/dpkg/status", kStatus);
    t.Write("/root/var/lib/dpkg/status", kStatus);
    auto a = NewTestArtifact(t.Root());
    a->Info().SetOSName(tc.osName);
    a->Info().SetOSCodename("jammy");
    auto fake = std::make_shared<FakeProStatus>(tc.answer);
    artifacts::FS* given = nullptr;
    auto c = NewPackageCollectorWithProStatus([&](artifacts::FS& fs) {
      given = &fs;
      return fake;
    });
    ASSERT_FALSE(c->Init(*a));
    // Checked for all four rows, Debian included: the probe is made during Init whatever the OS,
    // over the artifact's own file view, and only the asking depends on Ubuntu.
    EXPECT_EQ(given, static_cast<artifacts::FS*>(a.get()));
    a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});
    a->PublishEvent("found-dpkg-file", "dpkg", {"/root/var/lib/dpkg/status"}, {});
    EXPECT_EQ(fake->calls, tc.wantCalls) << tc.osName;
    if (tc.wantProps) {
      EXPECT_THAT(a->OSProperties(),
                  ElementsAre(properties::Property{"pelnor:quillan:sbom_generator:subscription:enabled", "true"},
                              properties::Property{"pelnor:quillan:sbom_generator:subscription:name", "Pro"}));
    } else {
      EXPECT_THAT(a->OSProperties(), IsEmpty());
    }
    if (tc.osName == "Ubuntu") {
      auto fs = a->PackageFindings();
      ASSERT_FALSE(fs.empty());
      EXPECT_THAT(fs[0]->GetPURL()->String(), ::testing::StartsWith("pkg:deb/ubuntu/openssl@"));
      EXPECT_THAT(fs[0]->GetPURL()->String(), HasSubstr("&distro=jammy"));
    }
  }
}

TEST(UbuntuPro, TheTargetsStatusFileDecidesWithTheDefaultProbe) {
  struct Case {
    std::string statusJSON;  // empty: no file
    bool wantProps;
  };
  const std::string attached =
      R"({"attached": true, "services": [{"name": "esm-apps", "status": "disabled"},)"
      R"( {"name": "esm-infra", "status": "enabled"}]})";
  // Attachment and services are both looked at. The first row has one disabled and one enabled
  // service and counts as a subscription; the second has the enabled service but is not attached
  // and does not. Broken JSON and a missing file give no properties, and the packages are still
  // reported.
  const std::vector<Case> cases = {{attached, true},
                                   {R"({"attached": false, "services": [{"name": "esm-infra", "status": "enabled"}]})", false},
                                   {"{not json", false},
                                   {"", false}};
  for (const auto& tc : cases) {
    TempTree t;
    t.Write("/var/lib/dpkg/status", kStatus);
    if (!tc.statusJSON.empty()) t.Write("/var/lib/ubuntu-advantage/status.json", tc.statusJSON);
    auto a = NewTestArtifact(t.Root());
    a->Info().SetOSName("Ubuntu");
    auto c = NewPackageCollector();
    ASSERT_FALSE(c->Init(*a));
    a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});
    a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});
    EXPECT_EQ(a->OSProperties().size(), tc.wantProps ? 2u : 0u) << tc.statusJSON;
    if (tc.wantProps) {
      EXPECT_EQ(a->OSProperties()[0].Name, "pelnor:quillan:sbom_generator:subscription:enabled");
      EXPECT_EQ(a->OSProperties()[1].Value, "Pro");
    }
    // The same path is announced twice and read twice, three groups each time, so six findings:
    // events are not deduplicated. The two subscription properties are set once in spite of that.
    EXPECT_EQ(a->PackageFindings().size(), 6u);
  }
}

TEST(RunningKernel, MarksOnlyOnALinuxLocalHost) {
  const std::string v = "6.8.0-1015-azure";
  for (auto type : {sbomclient::kLocalhost, sbomclient::kContainerImage}) {
    TempTree t;
    t.Write("/var/lib/dpkg/status",
            "Package: linux-modules-" + v + "\nSource: linux-azure\nVersion: 6.8.0-1015.16\n\n"
            "Package: linux-image-azure\nSource: linux-meta-azure\nVersion: 6.8.0.1015.16\nDepends: linux-image-" + v +
                " (= 6.8.0-1015.16), linux-headers-azure\n\n"
            "Package: linux-headers-" + v + "\nSource: linux-azure\nVersion: 6.8.0-1015.16\n");
    // Three ways to relate to a kernel. The modules package owns a file below the running
    // version's kernel folder. linux-image-azure has no list here, so its link is the Depends
    // entry naming linux-image with that version. The headers package has the version in its name
    // and owns a path under /lib/modules, and still must not be marked as running.
    t.Write("/var/lib/dpkg/info/linux-modules-" + v + ".list", "/lib/modules/" + v + "/kernel/fs/ext4.ko\n");
    t.Write("/var/lib/dpkg/info/linux-headers-" + v + ".list", "/lib/modules/" + v + "/build\n");
    auto a = NewTestArtifact(t.Root());
    a->Info().SetOSName("Ubuntu");
    a->Info().SetKernelVersion(v);
    a->Info().SetPlatform("linux");
    a->Config().ResourceType = type;
    auto c = NewPackageCollectorWithProStatus(nullptr);
    ASSERT_FALSE(c->Init(*a));
    a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});
    std::map<std::string, std::string> running, kernel;
    for (const auto& f : a->PackageFindings()) {
      // Neither linux-azure nor linux-meta-azure has a record, so the three packages are nested
      // under those sources and looking at nested findings covers them.
      for (const auto& n : f->GetNestedPackages()) {
        running[n->GetName()] = n->GetPropertyValue("pelnor:quillan:sbom_generator:running_kernel");
        kernel[n->GetName()] = n->GetPropertyValue("pelnor:quillan:sbom_generator:kernel_component");
      }
    }
    const std::string want = type == sbomclient::kLocalhost ? "true" : "";
    EXPECT_EQ(running["linux-modules-" + v], want);
    EXPECT_EQ(running["linux-image-azure"], want);
    EXPECT_EQ(running["linux-headers-" + v], "");
    // Being a kernel component is a property of the package and is expected for the container
    // image too; the running mark depends on the kind of target.
    EXPECT_EQ(kernel["linux-headers-" + v], "true");
  }
}

// Runs a command and gives its standard output.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A command that can't be started looks like one that printed nothing. Callers rely on this with
  // "command -v dpkg-query": an empty answer means the tool is absent. The exit status is dropped,
  // and error output is captured only if the command redirects it.
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// "name:arch" of a finding, the key dpkg-query's listing is read by.
std::string nameArch(const findings::PackageFinding& f) {
  std::string arch;
  for (const auto& q : f.GetPURL()->Qualifiers) {
    if (q.Key == "arch") arch = q.Value;
  }
  return f.GetName() + ":" + arch;
}

// Every package of a status file comes once, as dpkg-query lists it.
void expectEveryPackageOnce(const std::string& status) {
  // ASSERT and GTEST_SKIP leave only the function they stand in, so this helper has to return
  // void, and callers make it their last step.
  TempTree t;
  t.MkDir("/var/lib/dpkg/info");
  // Both dpkg-query and the collector read this copy, so a package change on the machine between
  // the two readings can't make them differ. The folder made just before also provides the parent
  // directory the copy needs.
  std::filesystem::copy_file(status, t.Root() + "/var/lib/dpkg/status");
  // Single quotes keep the shell from expanding ${Package} and the like, and the doubled
  // backslashes reach dpkg-query as \t and \n, which it expands itself.
  std::string query = capture("dpkg-query --admindir='" + t.Root() +
                              "/var/lib/dpkg' -W -f='${Package}\\t${source:Package}\\t${source:Version}\\t${Status}\\t${Architecture}\\n'");
  // Keyed by name and architecture, as the collector keys packages: a package
  // installed for two architectures is two packages.
  std::map<std::string, std::string> sourceOf;  // "name:arch" -> source name
  std::set<std::string> groups, namesakeOf;
  std::size_t nested = 0;
  bool allInstalled = true;
  std::istringstream in(query);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, '\t')) f.push_back(cell);
    ASSERT_EQ(f.size(), 5u) << line;
    if (f[3] != "install ok installed") allInstalled = false;
    sourceOf[f[0] + ":" + f[4]] = f[1];
    // Cuts off the epoch, since groups are compared without it: "1:2.66-4" becomes "2.66-4", and a
    // version without a colon is taken from position 0, unchanged.
    std::string version = f[2].substr(f[2].find(':') == std::string::npos ? 0 : f[2].find(':') + 1);
    groups.insert(f[1] + "@" + version);
    // The first namesake of a source heads its group; every other member,
    // the namesake of a second architecture included, is nested in it.
    if (f[1] != f[0] || !namesakeOf.insert(f[1] + "@" + version).second) ++nested;
  }
  ASSERT_FALSE(sourceOf.empty());
  if (!allInstalled) GTEST_SKIP() << "some packages are not fully installed; the counts differ by design";
  SCOPED_TRACE(status);

  auto a = NewTestArtifact(t.Root());
  a->Info().SetOSName("Debian GNU/Linux");
  a->Info().SetOSCodename("bookworm");
  auto c = NewPackageCollectorWithProStatus(nullptr);
  ASSERT_FALSE(c->Init(*a));
  a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});

  std::size_t components = 0;
  std::map<std::string, int> seen;
  for (const auto& f : a->PackageFindings()) {
    ++components;
    EXPECT_THAT(f->GetPURL()->String(), ::testing::StartsWith("pkg:deb/debian/"));
    const std::string key = nameArch(*f);
    // A top-level component counts as an installed package only if a record has its name and
    // architecture and is its own source. glibc has no such record and is just a heading for
    // libc6; counting it would put a name in the tally that dpkg-query doesn't list.
    if (sourceOf.count(key) && sourceOf[key] == f->GetName()) ++seen[key];
    for (const auto& n : f->GetNestedPackages()) {
      ++components;
      ++seen[nameArch(*n)];
      // A namesake of a second architecture names no other source.
      if (sourceOf[nameArch(*n)] != n->GetName()) {
        EXPECT_THAT(n->GetPURL()->String(), HasSubstr("&source=" + packageurl::Escape(sourceOf[nameArch(*n)])));
      }
    }
  }
  // With the twins test below: glibc, libcap2, bzip2 and tzdata are 4 groups; both libc6 and the
  // second libcap2 are 3 nested members; so 7 components. The distinct name and architecture pairs
  // are 6, since glibc is not itself a package.
  EXPECT_EQ(components, groups.size() + nested);
  EXPECT_EQ(seen.size(), sourceOf.size());
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
}

TEST(ThisMachine, EveryInstalledPackageAppearsOnceAsDpkgQueryListsIt) {
  if (!std::filesystem::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no /var/lib/dpkg/status on this machine";
  if (capture("command -v dpkg-query").empty()) GTEST_SKIP() << "dpkg-query is not installed";
  expectEveryPackageOnce("/var/lib/dpkg/status");
}

// A package installed for two architectures is two packages, whether it is
// its source's namesake or not.
TEST(StatusFile, TwinsOfTwoArchitecturesAppearOnceEach) {
  if (capture("command -v dpkg-query").empty()) GTEST_SKIP() << "dpkg-query is not installed";
  TempTree t;
  // "Multi-Arch: same" is what lets dpkg keep one package installed for two architectures. libc6
  // differs from its source name and libcap2 equals it, which gives both kinds of twin; the epoch
  // of libcap2 also exercises the epoch handling in the helper.
  const char* twin =
      "Package: libc6\nStatus: install ok installed\nMaintainer: m\nArchitecture: %s\nMulti-Arch: same\n"
      "Source: glibc\nVersion: 2.36-9\nDescription: x\n\n"
      "Package: libcap2\nStatus: install ok installed\nMaintainer: m\nArchitecture: %s\nMulti-Arch: same\n"
      "Version: 1:2.66-4\nDescription: x\n\n";
  std::string status;
  for (const char* arch : {"amd64", "i386"}) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, twin, arch, arch);
    status += buf;
  }
  status +=
      "Package: bzip2\nStatus: install ok installed\nMaintainer: m\nArchitecture: amd64\nMulti-Arch: foreign\n"
      "Version: 1.0.8-5\nDescription: x\n\n"
      "Package: tzdata\nStatus: install ok installed\nMaintainer: m\nArchitecture: all\nVersion: 2024a-0\n"
      "Description: x\n\n";
  t.Write("/fixture/status", status);
  expectEveryPackageOnce(t.Root() + "/fixture/status");
}

// "name version arch" of a finding, the version with its epoch as dpkg
// prints it.
std::string nameVersionArch(const findings::PackageFinding& f) {
  std::string epoch, arch;
  for (const auto& q : f.GetPURL()->Qualifiers) {
    if (q.Key == "epoch") epoch = q.Value;
    if (q.Key == "arch") arch = q.Value;
  }
  // Findings keep the epoch apart from the version, so it is put back for the comparison: epoch 5
  // and "5.0-1" give "5:5.0-1". Epoch 0 is left out, as dpkg does not print one that was not
  // written.
  std::string version = (epoch.empty() || epoch == "0") ? f.GetVersion() : epoch + ":" + f.GetVersion();
  return f.GetName() + " " + version + " " + arch;
}

TEST(ThisMachine, EveryInstalledBinaryHasTheNameVersionAndArchitectureDpkgQueryGives) {
  if (!std::filesystem::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no /var/lib/dpkg/status on this machine";
  if (capture("command -v dpkg-query").empty()) GTEST_SKIP() << "dpkg-query is not installed";
  TempTree t;
  t.MkDir("/var/lib/dpkg/info");
  std::filesystem::copy_file("/var/lib/dpkg/status", t.Root() + "/var/lib/dpkg/status");
  std::string query = capture("dpkg-query --admindir='" + t.Root() +
                              "/var/lib/dpkg' -W -f='${db:Status-Status} ${Package} ${Version} ${Architecture}\\n'");
  std::set<std::string> want, names;
  std::istringstream in(query);
  std::string line;
  while (std::getline(in, line)) {
    // The state is printed first so that it can be tested as a prefix and then cut off, which
    // leaves "name version arch", the form nameVersionArch builds.
    if (line.rfind("installed ", 0) != 0) continue;
    line.erase(0, std::string("installed ").size());
    want.insert(line);
    names.insert(line.substr(0, line.find(' ')));
  }
  ASSERT_FALSE(want.empty());

  auto a = NewTestArtifact(t.Root());
  a->Info().SetOSCodename("bookworm");
  auto c = NewPackageCollectorWithProStatus(nullptr);
  ASSERT_FALSE(c->Init(*a));
  a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});
  std::set<std::string> got;
  for (const auto& f : a->PackageFindings()) {
    // A top-level component is a binary when a binary has its name; else it
    // is a source package holding binaries.
    if (names.count(f->GetName())) {
      got.insert(nameVersionArch(*f));
    } else {
      EXPECT_FALSE(f->GetNestedPackages().empty()) << f->GetName();
    }
    for (const auto& n : f->GetNestedPackages()) got.insert(nameVersionArch(*n));
  }
  std::vector<std::string> missing, extra;
  // std::set iterates in sorted order, which set_difference requires. Taking the difference both
  // ways makes a failure print just the packages that are missing or surplus, not two full
  // listings.
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_THAT(missing, IsEmpty());
  EXPECT_THAT(extra, IsEmpty());
}

TEST(Grouping, EveryRecordIsJudgedByItsOwnStatus) {
  auto g = records(
      "Package: held\nStatus: hold ok installed\nVersion: 1\n\n"
      "Package: libgone\nStatus: deinstall ok config-files\nSource: src\nVersion: 2\n\n"
      "Package: src\nStatus: install ok installed\nVersion: 2\n\n"
      "Package: libkept\nStatus: install ok installed\nSource: src\nVersion: 2\n\n"
      "Package: libpurged\nStatus: purge ok not-installed\nSource: other (5)\nVersion: 5\n\n"
      "Package: libhalf\nStatus: install ok half-configured\nSource: other (5)\nVersion: 5\n\n"
      "Package: nostatus\nVersion: 3\n");
  // The last word of Status decides, so "hold ok installed" is kept. libgone is dropped without
  // harming src, whose own record is installed. libpurged is dropped too, but libhalf has the same
  // source and still brings up the group "other", which no record is named after.
  std::vector<std::string> top, nested;
  for (const auto& p : g) {
    top.push_back(p.Name);
    for (const auto& b : p.Binaries) nested.push_back(b->GetName());
  }
  // A half-configured package has its files on disk: it is listed.
  EXPECT_THAT(top, ElementsAre("held", "src", "other", "nostatus"));
  EXPECT_THAT(nested, ElementsAre("libkept", "libhalf"));
}

TEST(Grouping, TheNamesakeComponentCarriesTheBinarysVersionTheOthersTheSourceVersion) {
  auto g = records(
      "Package: libssl3\nSource: openssl (3.0.11-1)\nVersion: 3.0.11-1+b1\nArchitecture: amd64\n\n"
      "Package: openssl\nSource: openssl (3.0.11-1)\nVersion: 1:3.0.11-1+b1\nArchitecture: amd64\n\n"
      "Package: gcc\nSource: gcc-defaults (1.203)\nVersion: 4:12.2.0-3\nArchitecture: amd64\n");
  ASSERT_EQ(g.size(), 2u);
  // libssl3 opens this group with source version 3.0.11-1. The openssl record joins it by that
  // source version and then puts its own version and epoch on the component. gcc-defaults has no
  // such record, so it shows 1.203 with epoch 0, not the epoch 4 of gcc.
  EXPECT_EQ(g[0].Name, "openssl");
  EXPECT_EQ(g[0].Epoch, "1");
  EXPECT_EQ(g[0].Version, "3.0.11-1+b1");
  ASSERT_EQ(g[0].Binaries.size(), 1u);
  EXPECT_EQ(g[0].Binaries[0]->GetVersion(), "3.0.11-1+b1");
  EXPECT_EQ(g[1].Name, "gcc-defaults");
  EXPECT_EQ(g[1].Version, "1.203");
  EXPECT_EQ(g[1].Epoch, "0");
  ASSERT_EQ(g[1].Binaries.size(), 1u);
  EXPECT_EQ(g[1].Binaries[0]->GetVersion(), "12.2.0-3");
}

TEST_F(Debian, EachArchitectureGetsItsOwnListAndPlainListsServeTheRest) {
  // Since the base text already ends its last line, this leaves two blank lines between stanzas;
  // the additional one must not yield an empty record. The i386 libc6 is read last and so is
  // nested after libc-bin.
  t.Write("/var/lib/dpkg/status", kStatus + "\n\nPackage: libc6\nStatus: install ok installed\nArchitecture: i386\n"
                                            "Source: glibc\nVersion: 2.36-9+deb12u4\n");
  publish();
  auto fs = a->PackageFindings();
  ASSERT_EQ(fs.size(), 3u);
  auto glibc = fs[1]->GetNestedPackages();
  ASSERT_EQ(glibc.size(), 3u);
  EXPECT_THAT(glibc[0]->GetArtifacts(), ElementsAre("/", "/lib/x86_64-linux-gnu/libc.so.6"));
  EXPECT_EQ(glibc[2]->GetName(), "libc6");
  EXPECT_THAT(glibc[2]->GetArtifacts(), ElementsAre("/lib/i386-linux-gnu/libc.so.6"));
  EXPECT_THAT(fs[2]->GetArtifacts(), ElementsAre("/bin/bash", "/usr/share/doc/bash"));
}

// One record in each state dpkg writes; the files are on disk in all but
// config-files and not-installed.
TEST(States, EveryPackageWhoseFilesAreOnDiskAsDpkgQueryPrintsIt) {
  // "1:2:3" checks that the version is split at the first colon: epoch 1, version 2:3. The
  // half-installed record carries "reinstreq" in place of "ok", which must not matter, and pnot
  // has no Version line.
  const std::string status =
      "Package: pinst\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1:2:3\n\n"
      "Package: ptrigp\nStatus: install ok triggers-pending\nArchitecture: amd64\nTriggers-Pending: ldconfig\n"
      "Version: 2.0-1\n\n"
      "Package: ptriga\nStatus: install ok triggers-awaited\nArchitecture: amd64\nTriggers-Awaited: ptrigp\n"
      "Version: 3.0-1\n\n"
      "Package: phalfconf\nStatus: install ok half-configured\nArchitecture: amd64\nVersion: 4.0-1\n\n"
      "Package: punpacked\nStatus: install ok unpacked\nArchitecture: amd64\nVersion: 5:5.0-1\n\n"
      "Package: phalfinst\nStatus: install reinstreq half-installed\nArchitecture: amd64\nVersion: 6.0-1\n\n"
      "Package: pconf\nStatus: deinstall ok config-files\nArchitecture: amd64\nVersion: 7.0-1\n\n"
      "Package: pnot\nStatus: purge ok not-installed\nArchitecture: amd64\n";
  TempTree t;
  t.Write("/var/lib/dpkg/status", status);
  t.MkDir("/var/lib/dpkg/info");
  auto a = NewTestArtifact(t.Root());
  a->Info().SetOSName("Debian GNU/Linux");
  auto c = NewPackageCollectorWithProStatus(nullptr);
  ASSERT_FALSE(c->Init(*a));
  a->PublishEvent("found-dpkg-file", "dpkg", {"/var/lib/dpkg/status"}, {});
  std::set<std::string> got;
  // None of these records names a source, so each kept one is its own top-level component and
  // nested packages need no look.
  for (const auto& f : a->PackageFindings()) got.insert(nameVersionArch(*f));
  const std::set<std::string> want = {"pinst 1:2:3 amd64",     "ptrigp 2.0-1 amd64",    "ptriga 3.0-1 amd64",
                                      "phalfconf 4.0-1 amd64", "punpacked 5:5.0-1 amd64", "phalfinst 6.0-1 amd64"};
  EXPECT_EQ(got, want);

  // The same names and versions as dpkg's own tool, less what it lists
  // without files on disk.
  if (capture("command -v dpkg-query").empty()) return;
  std::string query = capture("dpkg-query --admindir='" + t.Root() +
                              "/var/lib/dpkg' -W -f='${Package} ${Version} ${Architecture} ${db:Status-Status}\\n' "
                              "2>/dev/null");
  std::set<std::string> dpkg;
  std::istringstream in(query);
  std::string line;
  while (std::getline(in, line)) {
    // The state is the last column, so cutting at the final space leaves the same "name version
    // arch" text that the findings were turned into.
    auto last = line.rfind(' ');
    if (line.substr(last + 1) == "config-files" || line.substr(last + 1) == "not-installed") continue;
    dpkg.insert(line.substr(0, last));
  }
  EXPECT_EQ(got, dpkg);
}

// dpkg's journal: while apt runs, or after it was cut off, the records of
// the packages it touched are in updates/NNNN until they are folded into
// the status file. dpkg-query reads them in name order, and so do we.
TEST(Journal, PendingRecordsAreAppliedOverTheStatusAsDpkgQueryDoes) {
  const std::string stanza = "Package: %s\nStatus: %s\nMaintainer: m\nArchitecture: %s\n%sVersion: %s\nDescription: x\n\n";
  // Builds a full stanza. The flag adds "Multi-Arch: same", on which the outcome of a record with
  // another architecture depends: with it the two stand side by side, without it the newer
  // replaces the older.
  auto rec = [&](const char* name, const char* status, const char* arch, const char* version, bool same = false) {
    char buf[512];
    std::snprintf(buf, sizeof buf, stanza.c_str(), name, status, arch, same ? "Multi-Arch: same\n" : "", version);
    return std::string(buf);
  };
  TempTree t;
  t.Write("/var/lib/dpkg/status", rec("a", "install ok installed", "amd64", "1") +
                                      rec("b", "install ok installed", "amd64", "1") +
                                      rec("m", "install ok installed", "amd64", "1", true));
  t.MkDir("/var/lib/dpkg/info");
  // Removed, newly unpacked, cross-graded to all, a second architecture,
  // and a record still being written (not a journal entry).
  t.Write("/var/lib/dpkg/updates/0000", "Package: b\nStatus: purge ok not-installed\nArchitecture: amd64\n\n");
  t.Write("/var/lib/dpkg/updates/0001", rec("c", "install ok unpacked", "amd64", "3"));
  // a is not "Multi-Arch: same", so this record replaces the amd64 one at version 1; leaving both
  // would list a package that is gone.
  t.Write("/var/lib/dpkg/updates/0002", rec("a", "install ok installed", "all", "4"));
  // m is "Multi-Arch: same" in both records, so the i386 one is added and the amd64 one stays.
  t.Write("/var/lib/dpkg/updates/0003", rec("m", "install ok installed", "i386", "1", true));
  // The name is not a number like the other entries, so it is passed over in silence: z is absent
  // from the result and no warning is logged.
  t.Write("/var/lib/dpkg/updates/tmp.i", rec("z", "install ok installed", "all", "9"));
  auto a = NewTestArtifact(t.Root());
  auto c = NewPackageCollectorWithProStatus(nullptr);
  ASSERT_FALSE(c->Init(*a));
  ScopedCapture log;
  auto got = c->readDatabase("/var/lib/dpkg/status");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::set<std::string> listed;
  for (const auto& p : *got) listed.insert(p.Name + " " + p.Version + " " + p.CpuArch + " " + p.Status);
  // From a, b and m: b is purged by 0000, c is added by 0001, a becomes version 4 for "all" by
  // 0002, and m gains i386 by 0003. Unlike the grouped list, these records still carry their
  // Status.
  EXPECT_EQ(listed, (std::set<std::string>{"a 4 all install ok installed", "c 3 amd64 install ok unpacked",
                                           "m 1 amd64 install ok installed", "m 1 i386 install ok installed"}));
  EXPECT_THAT(log->Messages("WARN"), IsEmpty());

  if (capture("command -v dpkg-query").empty()) return;
  // Error output is merged in on purpose here: a complaint from dpkg-query about the fixture would
  // become an extra line and fail the comparison.
  std::string query = capture("dpkg-query --admindir='" + t.Root() +
                              "/var/lib/dpkg' -W -f='${Package} ${Version} ${Architecture} ${Status}\\n' 2>&1");
  std::set<std::string> dpkg;
  std::istringstream in(query);
  for (std::string line; std::getline(in, line);) dpkg.insert(line);
  EXPECT_EQ(listed, dpkg);
}

TEST(Journal, NoUpdatesFolderIsNoJournal) {
  TempTree t;
  t.Write("/var/lib/dpkg/status", "Package: a\nVersion: 1\n");
  auto a = NewTestArtifact(t.Root());
  auto c = NewPackageCollectorWithProStatus(nullptr);
  ASSERT_FALSE(c->Init(*a));
  ScopedCapture log;
  auto got = c->readDatabase("/var/lib/dpkg/status");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 1u);
  EXPECT_THAT(c->journalFiles("/var/lib/dpkg/status"), IsEmpty());
  // An absent journal is the normal state of an idle system, so it must stay silent, in contrast
  // to an absent info folder, which is warned about.
  EXPECT_THAT(log->Messages("WARN"), IsEmpty());
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector

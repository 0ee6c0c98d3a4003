/*
 * Tests the apk reader at two levels. Some tests call getAPKPackages directly on short texts to
 * see which stanzas and owned files survive; others go through Env, which writes a database into a
 * temporary tree, sets up the collector, publishes the event and reads back the findings. The
 * second way also covers grouping by origin, package URLs, kernel properties and warnings. Log
 * captures are opened just before the step whose warnings are counted.
 */
#include "internal/analyzers/packageCollectors/os/alpineCollector/alpineCollector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/findings/findings.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {
namespace {

using testartifact::NewTestArtifact;
using testartifact::ScopedCapture;
using testartifact::TempTree;
using testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kDB = "/lib/apk/db/installed";

// Five records chosen for their differences: two subpackages of openssl without a record for
// openssl itself, busybox with files in two directories, a kernel package, and one without a
// version. The last three have no subpackages.
const std::string kInstalled =
    "C:Q1abc=\nP:libcrypto3\nV:3.1.4-r5\nA:x86_64\nL:Apache-2.0\nL:OpenSSL\no:openssl\nF:lib\nR:libcrypto.so.3\n\n"
    "P:libssl3\nV:3.1.4-r5\nA:x86_64\nL:Apache-2.0\no:openssl\nF:lib\nR:libssl.so.3\n\n"
    "P:busybox\nV:1.36.1-r15\nA:x86_64\nL:GPL-2.0-only\no:busybox\nF:usr/bin\nR:busybox\nF:bin\nR:sh\n\n"
    "P:linux-lts\nV:6.6.8-r1\nA:x86_64\no:linux-lts\nF:lib/modules/6.6.8-1-lts/kernel\nR:ext4.ko\n\n"
    "P:noversion\nA:x86_64\n\n";

// A target with one apk database and a collector listening on it. Members a and c are filled in by
// the constructor, after the database is written under t.
struct Env {
  TempTree t;
  std::shared_ptr<TestArtifact> a;
  std::shared_ptr<analyzers::Collector> c;

  // The OS name and codename end up in the package URLs, as namespace and distro, so they are set
  // before an event is published.
  Env(const std::string& db, const std::string& osName, const std::string& codename) {
    t.Write(kDB, db);
    a = NewTestArtifact(t.Root());
    a->Info().SetOSName(osName);
    a->Info().SetOSCodename(codename);
    c = NewPackageCollector();
    EXPECT_FALSE(c->Init(*a));
  }
  // Publishes the paths under the collector's topic and returns what the target then holds as
  // package findings.
  std::vector<artifacts::PackageFindingPtr> run(const std::vector<std::string>& paths = {kDB}) {
    a->PublishEvent("found-alpine-apk-db", "alpine-apk", paths, {});
    return a->PackageFindings();
  }
};

std::vector<std::string> names(const std::vector<findings::PackageFindingPtr>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f->GetName());
  return out;
}

TEST(Alpine, OriginsNestTheirSubpackages) {
  Env e(kInstalled, "Alpine Linux", "3.19.1");
  auto fs = e.run();
  // Five records become three findings: the two openssl subpackages share one, and the record
  // without a version is left out.
  ASSERT_THAT(names(fs), ElementsAre("openssl", "busybox", "linux-lts"));
  // No record named openssl: the origin takes the first subpackage's facts.
  EXPECT_EQ(fs[0]->GetVersion(), "3.1.4-r5");
  EXPECT_EQ(fs[0]->GetPURL()->String(), "pkg:apk/alpine/openssl@3.1.4-r5?arch=x86_64&distro=3.19.1");
  ASSERT_THAT(names(fs[0]->GetNestedPackages()), ElementsAre("libcrypto3", "libssl3"));
  // The source qualifier appears on the subpackage because its name differs from its origin. The
  // origin above has its own name as source and so carries none.
  EXPECT_EQ(fs[0]->GetNestedPackages()[1]->GetPURL()->String(),
            "pkg:apk/alpine/libssl3@3.1.4-r5?arch=x86_64&distro=3.19.1&source=openssl");
  // Joined from "F:lib" and "R:libcrypto.so.3", with a leading slash added.
  EXPECT_THAT(fs[0]->GetNestedPackages()[0]->GetArtifacts(), ElementsAre("/lib/libcrypto.so.3"));
  EXPECT_EQ(fs[1]->GetPURL()->String(), "pkg:apk/alpine/busybox@1.36.1-r15?arch=x86_64&distro=3.19.1");
  EXPECT_THAT(names(fs[1]->GetNestedPackages()), IsEmpty());
  EXPECT_THAT(fs[1]->GetArtifacts(), ElementsAre("/usr/bin/busybox", "/bin/sh"));
  // The name starts with "linux-", which is what makes it a kernel package.
  EXPECT_EQ(fs[2]->GetPropertyValue("pelnor:quillan:sbom_generator:kernel_component"), "true");
  EXPECT_EQ(fs[2]->GetPropertyValue("pelnor:quillan:sbom_generator:running_kernel"), "");
}

TEST(Alpine, LicencesInFileOrderOnTheOrigin) {
  auto db = getAPKPackages(kInstalled);
  ASSERT_TRUE(db.ok());
  // The reader keeps the record without a version; it is dropped later, when findings are made.
  ASSERT_EQ(db->packages.size(), 5u);
  EXPECT_THAT(db->packages[0].licenses, ElementsAre("Apache-2.0", "OpenSSL"));
  auto grouped = buildSourcePackageList(db->packages);
  // The origin is a copy of its first record, libcrypto3, so it has both licences of that record.
  // Those of libssl3 are not merged in.
  EXPECT_THAT(grouped[0].licenses, ElementsAre("Apache-2.0", "OpenSSL"));
  EXPECT_EQ(grouped[0].source, "openssl");
}

// Same database as before, but the wolfi namespace leaves the distro qualifier out even though a
// codename is set.
TEST(Alpine, RollingDistributionsCarryNoDistro) {
  Env e(kInstalled, "Wolfi", "20230201");
  auto fs = e.run();
  ASSERT_FALSE(fs.empty());
  EXPECT_EQ(fs[1]->GetPURL()->String(), "pkg:apk/wolfi/busybox@1.36.1-r15?arch=x86_64");
}

// The kernel version set here equals the directory name under lib/modules in kInstalled, while the
// package's own version reads 6.6.8-r1. Of the two resource types, localhost alone expects the
// mark.
TEST(Alpine, RunningKernelOnlyOnALinuxLocalHost) {
  for (auto type : {sbomclient::kLocalhost, sbomclient::kContainerImage}) {
    Env e(kInstalled, "Alpine Linux", "3.19.1");
    e.a->Info().SetKernelVersion("6.6.8-1-lts");
    e.a->Info().SetPlatform("linux");
    e.a->Config().ResourceType = type;
    auto fs = e.run();
    ASSERT_EQ(fs.size(), 3u);
    EXPECT_EQ(fs[2]->GetPropertyValue("pelnor:quillan:sbom_generator:running_kernel"),
              type == sbomclient::kLocalhost ? "true" : "");
  }
}

TEST(Alpine, ADamagedStanzaIsSkippedWithOneWarningAndTheOthersKept) {
  ScopedCapture log;
  // The explicit length 6 keeps the zero byte in the string; built from the bare literal it would
  // end at "T:x".
  auto db = getAPKPackages("P:a\nV:1\nF:etc\nR:a.conf\n\nP:b\nV:2\nF:usr\nR:b\n" + std::string("T:x\0y\n", 6) +
                               "A:x86_64\n\nP:c\nV:3\n",
                           "/lib/apk/db/installed");
  ASSERT_TRUE(db.ok());
  std::vector<std::string> got;
  for (const auto& p : db->packages) got.push_back(p.GetName());
  EXPECT_THAT(got, ElementsAre("a", "c"));
  EXPECT_EQ(db->owned.count("b"), 0u);
  EXPECT_THAT(db->owned.at("a"), ElementsAre("/etc/a.conf"));
  auto warnings = log->Messages("WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("/lib/apk/db/installed at line 10"));
}

// Separators of blanks end stanzas too, and a package line after damage
// starts the next package: damage costs only its own stanza.
TEST(Alpine, DamageBeforeASeparatorOfBlanksOrAPackageLineCostsOnlyItsStanza) {
  // The empty separator is the hardest case: no line parts the stanzas, so just the "P:" of c ends
  // the damaged one of b.
  for (const std::string sep : {" \n", "\t\n", "  \r\n", ""}) {
    ScopedCapture log;
    auto db = getAPKPackages("P:a\nV:1\n" + sep + "P:b\nV:2\n" + std::string("T:x\0y\n", 6) + sep +
                                 "P:c\nV:3\n" + sep + "P:d\nV:4\n",
                             "/lib/apk/db/installed");
    ASSERT_TRUE(db.ok());
    std::vector<std::string> got;
    for (const auto& p : db->packages) got.push_back(p.GetName() + "@" + p.GetVersion());
    EXPECT_THAT(got, ElementsAre("a@1", "c@3", "d@4")) << "[" << sep << "]";
    EXPECT_EQ(log->Messages("WARN").size(), 1u) << "[" << sep << "]";
  }
}

// A byte-order mark before the first field does not hide that field.
TEST(Alpine, AByteOrderMarkBeforeTheFirstField) {
  // With the mark left in place the first line would not have its colon as second character. It
  // would be skipped, and musl would be lost as a stanza without a name.
  auto db = getAPKPackages("\xEF\xBB\xBFP:musl\nV:1.2.4-r2\n\nP:zlib\nV:1.3-r2\n");
  ASSERT_TRUE(db.ok());
  std::vector<std::string> got;
  for (const auto& p : db->packages) got.push_back(p.GetName() + "@" + p.GetVersion());
  EXPECT_THAT(got, ElementsAre("musl@1.2.4-r2", "zlib@1.3-r2"));
}

TEST(Alpine, FileLinesBeforeAnyDirectoryAreIgnored) {
  // Also covers a line too short for a field and an unknown field. The last stanza has no package
  // line and yields no package.
  auto db = getAPKPackages("P:a\nV:1\nR:orphan\nF:etc\nR:a.conf\nx\n\nZ:ignored\n");
  ASSERT_TRUE(db.ok());
  EXPECT_THAT(db->owned.at("a"), ElementsAre("/etc/a.conf"));
}

TEST(Alpine, LongLinesDoNotEndTheParse) {
  // The architecture comes after the long line, so its presence in the package URL shows that
  // reading went on within the same stanza.
  std::string db = "P:first\nV:1\nT:" + std::string(100000, 'x') + "\nA:x86_64\n\nP:second\nV:2\n";
  Env e(db, "Alpine Linux", "3.19.1");
  auto fs = e.run();
  ASSERT_THAT(names(fs), ElementsAre("first", "second"));
  EXPECT_EQ(fs[0]->GetPURL()->String(), "pkg:apk/alpine/first@1?arch=x86_64&distro=3.19.1");
}

TEST(Alpine, UnreadableOrCorruptDatabaseWarnsNamingItAndYieldsNothing) {
  {
    // Length 12 covers the eight characters of text and four raw bytes. The zero bytes damage the
    // only stanza, so nothing is left.
    Env e(std::string("P:a\nV:1\n\0\0\x01\x02", 12), "Alpine Linux", "3.19.1");
    ScopedCapture log;
    EXPECT_THAT(e.run(), IsEmpty());
    ASSERT_EQ(log->Messages("WARN").size(), 1u);
    EXPECT_THAT(log->Messages("WARN")[0], HasSubstr(kDB));
  }
  {
    Env e("", "Alpine Linux", "3.19.1");
    std::filesystem::remove(e.t.Root() + kDB);
    // A directory in place of the file makes the read itself fail, unlike the damaged content
    // above.
    e.t.MkDir(kDB);
    ScopedCapture log;
    EXPECT_THAT(e.run(), IsEmpty());
    ASSERT_EQ(log->Messages("WARN").size(), 1u);
    EXPECT_THAT(log->Messages("WARN")[0], HasSubstr(kDB));
  }
}

TEST(Alpine, RealDatabaseSample) {
  const std::string sample = std::string(KX_TESTDATA_DIR) + "/installed";
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  TempTree t;
  // copy_file does not create missing parent directories.
  t.MkDir("/lib/apk/db");
  std::filesystem::copy_file(sample, t.Root() + kDB);
  auto a = NewTestArtifact(t.Root());
  a->Info().SetOSName("Alpine Linux");
  a->Info().SetOSCodename("3.4.0");
  auto c = NewPackageCollector();
  ASSERT_FALSE(c->Init(*a));
  a->PublishEvent("found-alpine-apk-db", "alpine-apk", {kDB}, {});
  auto fs = a->PackageFindings();
  // The entry without a version is left out.
  EXPECT_THAT(names(fs), ElementsAre("musl", "busybox", "alpine-baselayout", "alpine-keys", "zlib", "openssl",
                                     "apk-tools", "pax-utils", "libc-dev", "pkgconf", "sqlite", "test-parent", "ada"));
  // Stops the test before the fixed indexes below if the list is shorter.
  ASSERT_EQ(fs.size(), 13u);
  EXPECT_EQ(fs[0]->GetPURL()->String(), "pkg:apk/alpine/musl@1.1.14-r10?arch=x86_64&distro=3.4.0");
  EXPECT_THAT(names(fs[0]->GetNestedPackages()), ElementsAre("musl-utils"));
  EXPECT_THAT(names(fs[5]->GetNestedPackages()), ElementsAre("libcrypto1.0", "libssl1.0"));
  EXPECT_EQ(fs[11]->GetNestedPackages()[0]->GetPURL()->String(),
            "pkg:apk/alpine/test@2.9.11_pre20061021-r2?arch=x86_64&distro=3.4.0&source=test-parent");
  EXPECT_THAT(fs[0]->GetArtifacts(), ElementsAre("/lib/libc.musl-x86_64.so.1", "/lib/ld-musl-x86_64.so.1"));
  auto text = a->ReadFile(kDB);
  ASSERT_TRUE(text.ok());
  auto db = getAPKPackages(*text);
  ASSERT_TRUE(db.ok());
  // One licence line gives one entry, even when it holds a whole expression with spaces and
  // parentheses.
  EXPECT_THAT(db->packages.back().licenses, ElementsAre("( Apache-2.0 OR MIT ) AND MPL-2.0"));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector

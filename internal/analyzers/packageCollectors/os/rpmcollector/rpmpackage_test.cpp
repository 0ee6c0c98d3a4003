/*
 * Checks the record building, source grouping, signing and kernel rules of the rpm collector, and
 * its live patching detector. Most cases build headers in memory with header(), run them through
 * createRPMPackage or buildSourcePackageList and compare fields or the URL text from purl(). The
 * live patching case also lays out a temporary tree of module folders. Where bad input should be
 * logged and not fail, ScopedCapture holds the messages for comparison.
 */
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmpackage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/rpmcollector/livepatching.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {
namespace {

using testartifact::ScopedCapture;
using testartifact::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Epoch, licence, signatures and modularity label stay unset; a test that needs them sets them on
// the result.
rpmdb::PackageInfo header(std::string name, std::string version, std::string release, std::string source = "") {
  rpmdb::PackageInfo h;
  h.Name = std::move(name);
  h.Version = std::move(version);
  h.Release = std::move(release);
  h.SourceRpm = std::move(source);
  h.Arch = "x86_64";
  return h;
}

// osName decides the namespace in the URL, independently of the OSType already stored in the
// record.
std::string purl(const RPMPackage& p, const std::string& osName, const std::string& distro = "9") {
  systeminfo::DefaultSystemInfo info;
  info.SetOSName(osName);
  return p.GeneratePURL(distro, info)->String();
}

TEST(RPMPackage, PackageURLQualifiers) {
  auto h = header("bash", "5.1.8", "6.el9", "bash-5.1.8-6.el9.src.rpm");
  RPMPackage p = createRPMPackage(h, "redhat", {});
  EXPECT_EQ(p.Epoch, "0");
  EXPECT_EQ(purl(p, "Red Hat Enterprise Linux"),
            "pkg:rpm/redhat/bash@5.1.8-6.el9?arch=x86_64&distro=9&epoch=0&source=bash-5.1.8-6.el9.src.rpm");
  // The same package with the opposite inputs: an epoch that is set, no architecture (shown as
  // noarch), and a "(none)" source and empty distro, which both drop out of the URL.
  h.Epoch = 3;
  h.Arch = "";
  h.Release = "";
  h.SourceRpm = "(none)";
  h.Modularitylabel = "nodejs:18:8070020230306170042:ad008a3a";
  p = createRPMPackage(h, "redhat", {});
  // No release: the version alone, no hanging "-".
  EXPECT_EQ(p.GetVersion(), "5.1.8");
  EXPECT_EQ(purl(p, "Red Hat Enterprise Linux", ""),
            "pkg:rpm/redhat/bash@5.1.8?arch=noarch&epoch=3&stream=nodejs:18");
  // No version at all is no version, not "-".
  h.Version = "";
  // The record holds copies of the header's fields, so each change to h needs a new record.
  p = createRPMPackage(h, "redhat", {});
  EXPECT_EQ(p.GetVersion(), "");
  EXPECT_EQ(purl(p, "Red Hat Enterprise Linux", ""), "pkg:rpm/redhat/bash?arch=noarch&epoch=3&stream=nodejs:18");
}

TEST(RPMPackage, VersionAndReleaseAreTrimmedAndJoinedOnlyWhenBothAreThere) {
  struct Case {
    std::string version, release, want;
  };
  // Blanks count as absent on both sides: "3.0" with a release of two spaces gives "3.0", while a
  // blank version with release "2" gives nothing.
  for (const Case& c : std::vector<Case>{{"3.0", "", "3.0"},
                                         {"3.0", "  ", "3.0"},
                                         {" 3.0 ", " 2.el9\t", "3.0-2.el9"},
                                         {"  ", "2", ""},
                                         {"", "2", ""},
                                         {"1.0", "1", "1.0-1"}}) {
    RPMPackage p;
    p.Name = "n";
    p.Version = c.version;
    p.Release = c.release;
    EXPECT_EQ(p.GetVersion(), c.want) << "[" << c.version << "] [" << c.release << "]";
    EXPECT_EQ(versionRelease(c.version, c.release), c.want);
    if (c.want.empty()) continue;
    // The source package's file name carries the same joined version.
    p.Source = "n-" + c.want + ".src.rpm";
    // The file name is built from the trimmed text, so "n-3.0-2.el9.src.rpm" reduces to "n" only
    // if GetVersion trims " 3.0 " and " 2.el9\t" as well.
    EXPECT_FALSE(p.isSourceDifferentFromPackageName()) << p.Source;
  }
}

TEST(RPMPackage, MalformedModularityLabelsWarnAndGiveNoStream) {
  ScopedCapture log;
  // One part too few and one too many, on either side of the required four.
  for (const std::string label : {"a:b:c", "a:b:c:d:e"}) {
    RPMPackage p;
    p.ModularityLabel = label;
    EXPECT_EQ(p.getStream(), "");
  }
  // One warning for each label, in call order, with the label quoted in full.
  EXPECT_THAT(log->Messages("WARN"), ElementsAre("insufficient stream parts: a:b:c", "insufficient stream parts: a:b:c:d:e"));
}

TEST(RPMPackage, PelnorSigningDecidesTheVendorQualifier) {
  auto key = header("gpg-pubkey", "ABCD1234", "5f000000");
  // The mixed-case address and upper-case key id show that case is ignored on both sides; the id
  // is stored as "abcd1234".
  key.Summary = "gpg(Pelnor Linux <Linux-Security@Pelnor.com>)";
  auto other = header("gpg-pubkey", "99999999", "1");
  other.Summary = "gpg(Someone <a@b.c>)";
  auto signedPkg = header("curl", "8.0", "1.pl2023");
  signedPkg.RSAHeader = "RSA/SHA256, Tue Mar  5 14:03:22 2019, Key ID 00112233ABCD1234";
  auto pgpOnly = header("zlib", "1.2", "1");
  pgpOnly.PGP = "RSA/SHA256, Tue Mar  5 14:03:22 2019, Key ID 00112233abcd1234";
  auto foreign = header("vim", "9", "1");
  // This key id belongs to a gpg-pubkey entry in the same list, but that entry's summary lacks the
  // Pelnor address, so the signature does not count.
  foreign.RSAHeader = "RSA/SHA256, Tue Mar  5 14:03:22 2019, Key ID 0011223399999999";
  auto unsignedPkg = header("tar", "1.34", "1");

  auto records = buildSourcePackageList({key, other, signedPkg, pgpOnly, foreign, unsignedPkg}, "pelnor");
  ASSERT_EQ(records.size(), 6u);
  // The namespace "pelnor" gets one record per header in input order, so records 0 and 1 are the
  // two key entries and the packages start at 2.
  EXPECT_TRUE(records[2].VendorShipped);
  EXPECT_TRUE(records[3].VendorShipped);
  EXPECT_FALSE(records[4].VendorShipped);
  EXPECT_FALSE(records[5].VendorShipped);
  // A package that is vendor-shipped has no vendor qualifier at all; only the negative case is
  // written, as for tar below.
  EXPECT_EQ(purl(records[2], "Pelnor Linux", "2023"), "pkg:rpm/pelnor/curl@8.0-1.pl2023?arch=x86_64&distro=2023&epoch=0");
  EXPECT_EQ(purl(records[5], "Pelnor Linux", "2023"),
            "pkg:rpm/pelnor/tar@1.34-1?arch=x86_64&distro=2023&epoch=0&vendor=false");
  // Elsewhere nobody gets the qualifier.
  auto rh = buildSourcePackageList({unsignedPkg}, "redhat");
  EXPECT_EQ(purl(rh[0], "Red Hat Enterprise Linux"), "pkg:rpm/redhat/tar@1.34-1?arch=x86_64&distro=9&epoch=0");
  EXPECT_EQ(shortKeyID("  ABCDEF0123456789 "), "23456789");
  // Without a marker the id is empty, which isSignedByPelnorLinux treats as unsigned.
  EXPECT_EQ(extractShortKeyID("no key here"), "");
}

TEST(RPMPackage, KernelRules) {
  struct Case {
    std::string ns, name;
    bool kernel;
  };
  // The two rule sets do not mix: Photon accepts only its fixed list of names, so "kernel" fails
  // there, and "linux-esx" fails on Red Hat. "kernelshark" has the prefix but a letter after it.
  for (const auto& c : std::vector<Case>{{"redhat", "kernel", true},
                                         {"redhat", "kernel-devel", true},
                                         {"redhat", "kernel64k", true},
                                         {"redhat", "kernel5", true},
                                         {"redhat", "kernelshark", false},
                                         {"redhat", "linux-esx", false},
                                         {"photon", "linux-esx", true},
                                         {"photon", "linux-zel", true},
                                         {"photon", "kernel", false}}) {
    RPMPackage p;
    p.OSType = c.ns;
    p.Name = c.name;
    EXPECT_EQ(p.IsKernelPackage(), c.kernel) << c.ns << " " << c.name;
  }
}

TEST(RPMPackage, SourcePackageNames) {
  EXPECT_EQ(getSourcePkgName("bash-5.1.8-6.el9.src.rpm", "5.1.8-6.el9"), "bash");
  // Release 7 does not match the 6 in the file name, so only ".src.rpm" is removed.
  EXPECT_EQ(getSourcePkgName("bash-5.1.8-6.el9.src.rpm", "5.1.8-7.el9"), "bash-5.1.8-6.el9");
}

std::vector<std::string> names(const std::vector<PackageMetadataPtr>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p->GetName());
  return out;
}

TEST(RPMPackage, GroupedLayoutOnPhotonAndAzureLinux) {
  auto a = header("a", "1.0", "1", "a-1.0-1.src.rpm");
  auto libs = header("a-libs", "1.0", "1", "a-1.0-1.src.rpm");
  libs.Arch = "noarch";
  libs.License = "BSD";
  auto lone = header("lone", "2", "1", "(none)");
  for (const std::string ns : {"photon", "azurelinux"}) {
    // Three headers give two records: "a" is its own source and merges into the source record,
    // "a-libs" becomes its binary, and "lone" names no source and stands alone.
    auto out = buildSourcePackageList({a, libs, lone}, ns);
    ASSERT_EQ(out.size(), 2u) << ns;
    EXPECT_EQ(out[0].Name, "a");
    EXPECT_THAT(names(out[0].Binaries), ElementsAre("a-libs"));
    EXPECT_EQ(out[1].Name, "lone");
    EXPECT_THAT(out[1].Binaries, IsEmpty());
  }
  // The first header of a source gives the source record its fields.
  auto out = buildSourcePackageList({libs, a}, "photon");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Name, "a");
  EXPECT_EQ(out[0].CpuArch, "noarch");
  EXPECT_EQ(out[0].License, "BSD");
  // With "a-libs" first, the record made from it is renamed to "a" and "a-libs" is still listed as
  // a binary. The later "a" header adds neither a record nor a binary.
  EXPECT_THAT(names(out[0].Binaries), ElementsAre("a-libs"));
  // Elsewhere one record per header.
  EXPECT_EQ(buildSourcePackageList({a, libs, lone}, "redhat").size(), 3u);
}

// The first half decides from installed package keys whether live patching is on; the second reads
// the enabled files of module folders.
TEST(LivePatching, InstalledPackagesAndEnabledModules) {
  PelnorLinuxLivePatchingDetector d("/nonexistent/livepatch/");
  struct Case {
    ArtifactMap installed;
    bool want;
  };
  // kpatch-runtime by itself is not enough; the cases that give true have a second package beside
  // it.
  for (const auto& c : std::vector<Case>{
           {{{"yum-plugin-kernel-livepatch@1-1", {}}, {"kpatch-runtime@0.9-2", {}}}, true},
           {{{"kpatch-dnf", {}}, {"kpatch-runtime@0.9-2", {}}}, true},
           {{{"kpatch-runtime@0.9-2", {}}}, false},
           {{{"kpatch-dnf@1-1", {}}}, false},
           {{{"kpatch-dnf@1-1", {}}, {"kpatch-runtime-extra@1-1", {}}}, false}}) {
    EXPECT_EQ(*d.IsLivePatchingEnabled(c.installed), c.want);
  }
  // A folder that does not exist gives an empty list, not an error.
  auto none = d.GetLivePatchedCVEs();
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty());

  TempTree t;
  // "1" counts as enabled with or without the line break; "0" leaves the module out of the result.
  t.Write("/livepatch_CVE_2024_0002/enabled", "1\n");
  t.Write("/livepatch_CVE_2024_0001/enabled", "1");
  t.Write("/livepatch_CVE_2023_9999/enabled", "0");
  // A module folder without an enabled file is the one entry that should cause the warning checked
  // below.
  t.MkDir("/livepatch_CVE_2022_0001");
  // A plain file with a module's name, and below it a folder without the prefix, are both passed
  // over without a warning.
  t.Write("/livepatch_CVE_2021_0001", "1");
  t.Write("/other/enabled", "1");
  t.Write("/livepatch_/enabled", "1");
  ScopedCapture log;
  auto cves = PelnorLinuxLivePatchingDetector(t.Root() + "/").GetLivePatchedCVEs();
  ASSERT_TRUE(cves.ok()) << cves.error().Message();
  // The ids come back sorted, though 0002 was written first. The empty one stems from
  // "livepatch_", which has nothing after the prefix.
  EXPECT_THAT(*cves, ElementsAre("", "CVE-2024-0001", "CVE-2024-0002"));
  ASSERT_EQ(log->Messages("WARN").size(), 1u);
  EXPECT_THAT(log->Messages("WARN")[0], ::testing::StartsWith("Unable to read LivePatch enabled file for CVE-2022-0001: "));
  EXPECT_EQ(CVEFormater("livepatch_CVE_2024_1234"), "CVE-2024-1234");
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector

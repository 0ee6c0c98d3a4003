/*
 * Checks how dpkg status text becomes package records, and how a record answers questions about
 * its version, source, installed state and package URL. The ParseStatus tests mainly hand short
 * texts to parse(), which runs the whole path: stanzas are read, repeated ones merged by name and
 * architecture, and records without a name or version dropped. Others call the field helpers
 * directly or fill in a Package by hand. Where warnings matter, a ScopedCapture is opened before
 * the parsing call, and the line numbers expected in them are counted from 1 in the literal text.
 */
#include "internal/analyzers/packageCollectors/os/dpkgcollector/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/artifacts/hostfs.h"

namespace kestrix::analyzers::packageCollectors::os::dpkgcollector {
namespace {

using testartifact::ScopedCapture;
using testartifact::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The text goes through a real file because the reader takes an artifacts::File. The fixed path
// "/status" is handed on for the warnings, so expected messages do not depend on where the
// temporary tree lies. No line cap is passed, so the default of 0 lets lines be of any length.
Result<std::vector<Package>> parse(const std::string& text) {
  TempTree t;
  auto f = artifacts::OpenHostFile(t.Write("/status", text));
  RETURN_IF_ERROR(f);
  return parseDPKGStatus(**f, "/status");
}

// Keeps file order and duplicates, so an ElementsAre on the result also proves the number of
// records and their order.
std::vector<std::string> names(const std::vector<Package>& pkgs) {
  std::vector<std::string> out;
  for (const auto& p : pkgs) out.push_back(p.Name);
  return out;
}

// " Package: not-a-field" starts with a blank and is a continuation; taken as a field it would
// tear the bash stanza. "Conffiles:" has no value but still counts as a field. The zlib1g stanza
// has neither a final newline nor a blank line after it, so only the finish() after the read loop
// stores it.
TEST(ParseStatus, StanzasContinuationLinesAndMissingFinalNewline) {
  auto r = parse(
      "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.2.15-2+b2\n"
      "Description: GNU Bourne Again SHell\n Bash is an sh-compatible command language interpreter.\n .\n"
      " Package: not-a-field\nConffiles:\n /etc/bash.bashrc 89269e1298235f1b12b4c16e4065ad0d\n\n"
      "Package: zlib1g\nSource: zlib\nVersion: 1:1.2.13.dfsg-1\nArchitecture: amd64");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_THAT(names(*r), ElementsAre("bash", "zlib1g"));
  EXPECT_EQ((*r)[0].Version, "5.2.15-2+b2");
  EXPECT_EQ((*r)[0].Epoch, "0");
  EXPECT_EQ((*r)[0].CpuArch, "amd64");
  EXPECT_EQ((*r)[0].Status, "install ok installed");
  EXPECT_EQ((*r)[1].Source, "zlib");
  EXPECT_EQ((*r)[1].Epoch, "1");
  EXPECT_EQ((*r)[1].Version, "1.2.13.dfsg-1");
}

// The separator before package c is "\r\r\n": the parser must strip carriage returns in a loop,
// since removing just one would leave a line that is neither blank nor a field and would damage
// the stanza.
TEST(ParseStatus, CarriageReturnsAndLinesOfAnyLength) {
  std::string longDesc(300000, 'd');
  auto r = parse("Package: a\r\nVersion: 1\r\nDescription: " + longDesc + "\r\n\r\nPackage: b\r\nVersion: 2\r\n\r\r\nPackage: c\nVersion: 3\n");
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(names(*r), ElementsAre("a", "b", "c"));
  EXPECT_EQ((*r)[0].Version, "1");
}

TEST(ParseStatus, LoneCarriageReturnEndsAStanza) {
  auto r = parse("Package: a\nVersion: 1\n\r\nPackage: b\nVersion: 2\n");
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(names(*r), ElementsAre("a", "b"));
}

// Three stanzas are dropped at different points. "gone" and the one with an empty name are parsed
// and then removed by validRecords; the last has no Package field, so finish() never stores it.
TEST(ParseStatus, DroppedStanzaLeavesNothingBehind) {
  // A package selected for purging has no Version; its Source must not reach the next record.
  auto r = parse("Package: gone\nStatus: purge ok not-installed\nSource: oldsrc\n\n"
                 "Package: kept\nVersion: 1.0\n\nPackage: \nVersion: 1\n\nVersion: 2\n");
  ASSERT_TRUE(r.ok());
  ASSERT_THAT(names(*r), ElementsAre("kept"));
  EXPECT_EQ((*r)[0].Source, "");
}

// The source version and epoch travel as a pair. For gcc the source has no epoch, so it reads "0"
// and not the binary's "4". For libfoo the Source field has no version, so both getters fall back
// to the binary's 3 and 1.0, and a Source line after Version must leave those two untouched.
TEST(ParseStatus, EachRecordKeepsItsOwnVersionBesideTheSourceVersion) {
  // As dpkg writes them: binNMUs, epochs on the binary only, a source of
  // another version scheme, and a Source without version after Version.
  auto r = parse(
      "Package: bash\nSource: bash (5.2.15-2)\nVersion: 5.2.15-2+b13\n\n"
      "Package: bsdutils\nSource: util-linux (2.38.1-5+deb12u4)\nVersion: 1:2.38.1-5+deb12u4\n\n"
      "Package: gcc\nSource: gcc-defaults (1.203)\nVersion: 4:12.2.0-3\n\n"
      "Package: libfoo\nVersion: 3:1.0\nSource: foo\n");
  ASSERT_TRUE(r.ok());
  struct Want {
    std::string name, source, epoch, version, sourceEpoch, sourceVersion;
  };
  const std::vector<Want> want = {{"bash", "bash", "0", "5.2.15-2+b13", "0", "5.2.15-2"},
                                  {"bsdutils", "util-linux", "1", "2.38.1-5+deb12u4", "0", "2.38.1-5+deb12u4"},
                                  {"gcc", "gcc-defaults", "4", "12.2.0-3", "0", "1.203"},
                                  {"libfoo", "foo", "3", "1.0", "3", "1.0"}};
  ASSERT_EQ(r->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& p = (*r)[i];
    EXPECT_EQ(p.Name, want[i].name);
    EXPECT_EQ(p.Source, want[i].source) << p.Name;
    EXPECT_EQ(p.Epoch, want[i].epoch) << p.Name;
    EXPECT_EQ(p.Version, want[i].version) << p.Name;
    EXPECT_EQ(p.getSourceEpoch(), want[i].sourceEpoch) << p.Name;
    EXPECT_EQ(p.getSourceVersion(), want[i].sourceVersion) << p.Name;
  }
  // Source equals Name here, yet the key still takes the source version, without the "+b13" of the
  // rebuilt binary. The package URL below keeps the binary's own version.
  EXPECT_EQ((*r)[0].getSourcePackageMapKey(), "bash@5.2.15-2");
  systeminfo::DefaultSystemInfo info;
  EXPECT_EQ((*r)[2].getSourcePackageMapKey(), "gcc-defaults@1.203");
  EXPECT_EQ((*r)[0].GeneratePURL("bookworm", info)->Version, "5.2.15-2+b13");
}

// An empty status counts as installed, but a status with fewer than three words does not: "install
// ok" runs out of blanks while the first two words are being skipped. "installedx" shows that the
// third word is compared whole, not as a prefix.
TEST(ParseStatus, InstalledMeansTheFilesAreOnDiskByTheThirdWord) {
  struct Case {
    std::string status;
    bool installed;
  } cases[] = {{"install ok installed", true},
               {"hold ok installed", true},
               {"", true},
               {"install ok triggers-pending", true},
               {"install ok triggers-awaited", true},
               {"install ok half-configured", true},
               {"install ok unpacked", true},
               {"install reinstreq unpacked", true},
               {"install reinstreq half-installed", true},
               {"deinstall ok config-files", false},
               {"purge ok not-installed", false},
               {"install ok installedx", false},
               {"install ok", false},
               {"installed", false}};
  for (const auto& c : cases) {
    Package p;
    p.Status = c.status;
    EXPECT_EQ(p.isInstalled(), c.installed) << c.status;
  }
}

// The name must end or go on with "-" after zel, azure or gcp, so "linux-image-azuremore" keeps no
// dependency. The choice is made when the Package line is read, which is why Depends comes after
// it in the text.
TEST(ParseStatus, KernelMetaPackagesKeepTheirImageDependency) {
  struct Case {
    std::string name, want;
  };
  const std::string deps = "linux-image-6.8.0-1015-azure (= 6.8.0-1015.16), linux-headers-azure";
  const std::vector<Case> cases = {{"linux-image-azure", "linux-image-6.8.0-1015-azure"},
                                   {"linux-image-azure-lts-22.04", "linux-image-6.8.0-1015-azure"},
                                   {"linux-image-gcp", "linux-image-6.8.0-1015-azure"},
                                   {"linux-image-zel", "linux-image-6.8.0-1015-azure"},
                                   {"linux-image-azuremore", ""},
                                   {"linux-image-generic", ""}};
  for (const auto& c : cases) {
    auto r = parse("Package: " + c.name + "\nVersion: 1\nDepends: " + deps + "\n");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Depends, c.want) << c.name;
  }
  // The headers item is passed over, and the next item is cut at its first blank, which removes
  // the "| linux-image-x" alternative just as it removes a version in parentheses.
  EXPECT_EQ(extractKernelImageDep("linux-headers-gcp, linux-image-6.1.0-gcp | linux-image-x"), "linux-image-6.1.0-gcp");
  EXPECT_EQ(extractKernelImageDep("libc6 (>= 2.34)"), "");
}

TEST(ParseStatus, ADamagedStanzaIsSkippedWithOneWarningAndTheOthersKept) {
  struct Case {
    std::string name, damaged;
    int line;
  } cases[] = {
      {"NUL bytes", "Version: 2\n" + std::string("\x7f" "ELF\0\0\x01garbage", 14) + "\nArchitecture: amd64", 6},
      {"a line that is no field", "Version: 2\nthis is no field\nMore: text", 6},
  };
  for (const auto& c : cases) {
    ScopedCapture log;
    auto r = parse("Package: a\nVersion: 1\n\nPackage: b\n" + c.damaged + "\n\nPackage: c\nVersion: 3\n");
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_THAT(names(*r), ElementsAre("a", "c")) << c.name;
    auto warnings = log->Messages("WARN");
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_THAT(warnings[0], ::testing::HasSubstr("/status at line " + std::to_string(c.line))) << c.name;
  }
}

// Separator lines that hold blanks, as some editors and tools leave them.
TEST(ParseStatus, ALineOfBlanksEndsAStanza) {
  // In " \r" the carriage return is stripped first, and what is left is a line of blanks.
  for (const std::string sep : {" ", "\t", "  \t ", " \r"}) {
    ScopedCapture log;
    // Two separators in a row make finish() run on an empty stanza, which must neither add a
    // record nor warn. The " more" line also starts with a blank, but holds text and so continues
    // the description.
    auto r = parse("Package: a\nVersion: 1\nDescription: x\n more\n" + sep + "\nPackage: b\nVersion: 2\n" + sep +
                   "\n" + sep + "\nPackage: c\nVersion: 3\n" + sep + "\n");
    ASSERT_TRUE(r.ok());
    EXPECT_THAT(names(*r), ElementsAre("a", "b", "c")) << "[" << sep << "]";
    EXPECT_EQ((*r)[0].Version, "1");
    EXPECT_THAT(log->Messages("WARN"), IsEmpty());
  }
}

// Left in place, the mark would become part of the first key, which would then not equal
// "Package", and package a would be lost.
TEST(ParseStatus, AByteOrderMarkBeforeTheFirstField) {
  auto r = parse("\xEF\xBB\xBFPackage: a\nVersion: 1\n\nPackage: b\nVersion: 2\n");
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(names(*r), ElementsAre("a", "b"));
}

// A stanza cut short by a torn write and run into the next: the second
// Package field starts a new record, and the torn one costs only itself.
TEST(ParseStatus, ATornStanzaCostsOnlyItself) {
  // The two warnings differ by what the parser meets first. A second Package field in an intact
  // stanza is reported as torn, with the stanza's first line. A stump such as "Archi" has no colon
  // and damages the stanza before the next Package line arrives, so the stump's own line is
  // reported.
  struct Case {
    std::string name, text, warning;
  } cases[] = {
      {"cut at a line end",
       "Package: a\nStatus: install ok installed\nVersion: 1\nPackage: b\nVersion: 2\n\nPackage: c\nVersion: 3\n",
       "skipping a torn stanza of dpkg status file /status at line 1: line 4 starts another package"},
      {"cut inside a line",
       "Package: a\nStatus: install ok installed\nVersion: 1\nArchi\nPackage: b\nVersion: 2\n\nPackage: c\nVersion: 3\n",
       "skipping a damaged stanza of dpkg status file /status at line 4"},
      {"after a good stanza",
       "Package: z\nVersion: 0\n\nPackage: a\nStat\nPackage: b\nVersion: 2\n\nPackage: c\nVersion: 3\n",
       "skipping a damaged stanza of dpkg status file /status at line 5"},
  };
  for (const auto& c : cases) {
    ScopedCapture log;
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.name;
    auto got = names(*r);
    // Only the third case begins with the good stanza z; taking it out lets all cases share one
    // expected list.
    if (got.front() == "z") got.erase(got.begin());
    EXPECT_THAT(got, ElementsAre("b", "c")) << c.name;
    // The last record but one is b, and version 2 shows that it took nothing from the torn stanza
    // before it.
    EXPECT_EQ((*r)[r->size() - 2].Version, "2") << c.name;
    EXPECT_THAT(log->Messages("WARN"), ElementsAre(c.warning)) << c.name;
  }
}

// A line torn inside and run onto the next stanza's Package line: the next
// stanza's fields land in the torn one, which dpkg refuses as a field given
// twice. The torn stanza is skipped with one warning, not listed with the
// next package's version.
TEST(ParseStatus, AFieldGivenTwiceMarksATornStanza) {
  // "version" in lower case must clash with the earlier "Version", as names are compared without
  // regard to case.
  for (const std::string repeated : {"Version: 2", "version: 2", "Status: install ok installed"}) {
    ScopedCapture log;
    // The first ": " on the torn line follows "Maintainer", so the "Package: b" inside it is only
    // part of a value. Package b therefore has no record of its own and is lost together with a.
    auto r = parse("Package: z\nVersion: 0\n\nPackage: a\nStatus: install ok installed\nVersion: 1\nMaintainer: M <m@exPackage: b\n" +
                   repeated + "\nArchitecture: amd64\n\nPackage: c\nVersion: 3\n");
    ASSERT_TRUE(r.ok()) << repeated;
    EXPECT_THAT(names(*r), ElementsAre("z", "c")) << repeated;
    EXPECT_THAT(log->Messages("WARN"),
                ElementsAre("skipping a damaged stanza of dpkg status file /status at line 4: line 8 repeats a field"))
        << repeated;
  }
}

// A stanza repeated for one package and architecture is one record, the
// later one, as dpkg keeps one per slot; another architecture is another.
TEST(ParseStatus, ARepeatedStanzaIsOneRecord) {
  ScopedCapture log;
  auto r = parse(
      "Package: a\nArchitecture: amd64\nVersion: 1\n\nPackage: b\nVersion: 1\n\n"
      "Package: a\nArchitecture: amd64\nVersion: 2\n\nPackage: a\nArchitecture: i386\nMulti-Arch: same\nVersion: 2\n");
  ASSERT_TRUE(r.ok());
  // The later stanza takes the place of the first, so a stays ahead of b. The i386 record has
  // another slot, is appended, and causes no warning.
  ASSERT_THAT(names(*r), ElementsAre("a", "b", "a"));
  EXPECT_EQ((*r)[0].Version, "2");
  EXPECT_EQ((*r)[0].CpuArch, "amd64");
  EXPECT_EQ((*r)[2].CpuArch, "i386");
  EXPECT_THAT(log->Messages("WARN"),
              ElementsAre("dpkg status file /status repeats package a (architecture \"amd64\") at line 8, first at "
                          "line 1; the later stanza is kept"));
}

// A line is held whole, so one past the bound is not kept: its stanza is
// skipped with one warning naming the file, the line and the cap.
TEST(ParseStatus, ALinePastTheBoundSkipsItsStanza) {
  // The bound counts the line end: a line of 99 bytes fits.
  for (std::size_t len : {std::size_t{99}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE(len);
    TempTree t;
    // "Description: " is 13 bytes long, so len - 13 letters make the line exactly len bytes: 86 of
    // them for 99, which reaches the cap of 100 with its newline.
    auto f = artifacts::OpenHostFile(t.Write(
        "/status", "Package: a\nVersion: 1\n\nPackage: b\nVersion: 2\nDescription: " + std::string(len - 13, 'd') +
                       "\nArchitecture: amd64\n\nPackage: c\nVersion: 3\n"));
    ASSERT_TRUE(f.ok());
    ScopedCapture log;
    // Called directly because parse() has no way to pass a cap.
    auto r = parseDPKGStatus(**f, "/status", 100);
    ASSERT_TRUE(r.ok());
    if (len <= 99) {
      EXPECT_THAT(names(*r), ElementsAre("a", "b", "c"));
      EXPECT_THAT(log->Messages("WARN"), IsEmpty());
    } else {
      EXPECT_THAT(names(*r), ElementsAre("a", "c"));
      EXPECT_THAT(log->Messages("WARN"),
                  ElementsAre("skipping a stanza of dpkg status file /status at line 6: the line passes the read cap "
                              "(100 bytes); --max-read-file-size sets it"));
    }
  }
}

// With several colons the text before the first must be a non-empty run of digits. "a" fails as a
// non-digit and ":2:3" fails because nothing stands before its colon; just these two warn.
TEST(SplitVersion, EpochsAndInvalidVersions) {
  EXPECT_EQ(splitVersion("1:2.30-1"), std::make_pair(std::string("1"), std::string("2.30-1")));
  EXPECT_EQ(splitVersion("2.30-1"), std::make_pair(std::string("0"), std::string("2.30-1")));
  ScopedCapture log;
  // dpkg's own reading: epoch 1, upstream version 2:3.
  EXPECT_EQ(splitVersion("1:2:3"), std::make_pair(std::string("1"), std::string("2:3")));
  EXPECT_EQ(splitVersion("12:2:3:4-1"), std::make_pair(std::string("12"), std::string("2:3:4-1")));
  EXPECT_EQ(splitVersion("a:2:3"), std::make_pair(std::string(""), std::string("INVALID_VERSION_FORMAT")));
  EXPECT_EQ(splitVersion(":2:3"), std::make_pair(std::string(""), std::string("INVALID_VERSION_FORMAT")));
  EXPECT_THAT(log->Messages("WARN"), ElementsAre("invalid version format: a:2:3", "invalid version format: :2:3"));
}

// A version without an epoch gives "0", while a missing version leaves both epoch and version
// empty. The empty version is what makes the getters of Package fall back to the binary's values.
TEST(ProcessSourceField, NameAndOptionalVersion) {
  EXPECT_EQ(processSourceField("glibc (2.36-9+deb12u4)"), std::make_tuple(std::string("glibc"), std::string("0"), std::string("2.36-9+deb12u4")));
  EXPECT_EQ(processSourceField("openssl"), std::make_tuple(std::string("openssl"), std::string(""), std::string("")));
  EXPECT_EQ(processSourceField("shadow (1:4.13+dfsg1-1)"), std::make_tuple(std::string("shadow"), std::string("1"), std::string("4.13+dfsg1-1")));
}

TEST(Package, KernelRuleAndPackageURL) {
  for (const std::string n : {"linux", "linux-gcp", "linux-image-6.8.0-1015-azure"}) {
    Package p;
    p.Name = n;
    EXPECT_TRUE(p.IsKernelPackage()) << n;
  }
  // The "linux-" prefix counts only at the start of the name and only with its dash.
  for (const std::string n : {"linuxfoo", "util-linux"}) {
    Package p;
    p.Name = n;
    EXPECT_FALSE(p.IsKernelPackage()) << n;
  }
  systeminfo::DefaultSystemInfo info;
  // The "debian" namespace in the URLs below comes from this OS name.
  info.SetOSName("Debian GNU/Linux");
  Package p;
  p.Name = "libssl3";
  p.Source = "openssl";
  p.Version = "3.0.11-1~deb12u2";
  p.Epoch = "0";
  p.CpuArch = "amd64";
  // The expected string lists the qualifiers by key, not in the order GeneratePURL adds them.
  EXPECT_EQ(p.GeneratePURL("bookworm", info)->String(),
            "pkg:deb/debian/libssl3@3.0.11-1~deb12u2?arch=amd64&distro=bookworm&epoch=0&source=openssl");
  p.Source = "libssl3";
  // An empty distro leaves no qualifier in the string, and source is not added once it equals the
  // package name.
  EXPECT_EQ(p.GeneratePURL("", info)->String(), "pkg:deb/debian/libssl3@3.0.11-1~deb12u2?arch=amd64&epoch=0");
  EXPECT_EQ(p.getSourcePackageMapKey(), "libssl3@3.0.11-1~deb12u2");
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector

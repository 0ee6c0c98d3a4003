/*
 * Checks which system the image and volume entry points report for a file tree, how hardened
 * images are named, and how registry values become a Windows name and version. Tree tests share a
 * fixture that installs a recording logger, so they can check log text as well as the record.
 * Trees are either stored fixtures or small ones written to a temporary directory, read through a
 * view whose link mode skips, follows or refuses links. One tree may rightly give different
 * results as an image and as a volume. The registry and adapter tests use in-memory fakes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/logger/logger.h"
#include "internal/systeminfo/builders.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/systeminfo/testfs_test.h"
#include "internal/systeminfo/winregistry.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::systeminfo {
namespace {

using testing::Fixture;
using testing::FixtureFS;
using testing::LinkRead;
using testing::LogRecorder;
using testing::MemFS;

const char* const kVolumeError =
    "E:unable to identify operating system on the volume. The volume scan only support Linux/Windows/FreeBSD volumes";

// Gives each test its own log recorder and, if it calls Tree, a temporary directory that is
// removed afterwards.
class Identify : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetLogger(log); }
  void TearDown() override {
    // The logger is global, so the recorder is taken out before the next test starts.
    logger::SetLogger(nullptr);
    if (!tmp.empty()) std::filesystem::remove_all(tmp);
  }
  // A fresh tree holding the given files (a trailing "/" makes a directory).
  std::string Tree(std::vector<std::pair<std::string, std::string>> files) {
    // The name is built from process and test, so parallel runs do not collide. It is the same for
    // each call within a test: a second Tree call erases the first tree.
    tmp = std::filesystem::temp_directory_path() / ("kx-sysinfo-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    for (auto& [path, content] : files) {
      // The leading slash has to go, because joining an absolute path would replace tmp and write
      // outside the tree.
      auto full = tmp / path.substr(1);
      if (path.ends_with('/')) {
        std::filesystem::create_directories(full);
        continue;
      }
      // Parents are created on demand, so a case lists only the files it cares about.
      std::filesystem::create_directories(full.parent_path());
      std::ofstream(full, std::ios::binary) << content;
    }
    return tmp.string();
  }
  std::shared_ptr<LogRecorder> log = std::make_shared<LogRecorder>();
  // Stays empty in tests that use a stored fixture, and TearDown then removes nothing.
  std::filesystem::path tmp;
};

// Expected record in the order name, version, codename, ID, platform; the tables below fill it by
// position.
struct Want {
  std::string name, version, codename, id, platform;
};

void ExpectOS(const SystemInfo& s, const Want& w) {
  EXPECT_EQ(s.GetOSName(), w.name);
  EXPECT_EQ(s.GetOSVersion(), w.version);
  EXPECT_EQ(s.GetOSCodeName(), w.codename);
  EXPECT_EQ(s.GetOSID(), w.id);
  EXPECT_EQ(s.GetPlatform(), w.platform);
  // Both entry points use the filler that writes "unknown", so the kernel facts are the same for
  // each identified tree.
  EXPECT_EQ(s.GetKernelName(), "unknown");
  EXPECT_EQ(s.GetKernelVersion(), "unknown");
  EXPECT_EQ(s.GetCPUArch(), "unknown");
}

// The fixture name is also used as the test name suffix, so it must be unique and hold only
// letters, digits and underscores.
struct TreeCase {
  const char* fixture;
  Want want;
};

// Identify is a plain fixture, so the parameter comes in through WithParamInterface instead of
// TestWithParam.
class ImageFixtures : public Identify, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ImageFixtures, Identified) {
  // Links are skipped for images here, while the volume suite follows them.
  FixtureFS fs(Fixture(GetParam().fixture), LinkRead::Skip);
  ExpectOS(*InitSystemInfoForContainerImage(fs, false), GetParam().want);
  EXPECT_TRUE(log->Has("I:initializing artifact system info"));
  // Without this check, a tree that fell through to the default record would be noticed only by
  // its fields.
  EXPECT_FALSE(log->Has("W:unable to initialize system info"));
}

// Codename equals version where no VERSION_CODENAME replaces it, as for Alpine with "3.20.1". The
// ID is empty for NixOS, BusyBox and FreeBSD because their builders do not set it.
INSTANTIATE_TEST_SUITE_P(
    Trees, ImageFixtures,
    ::testing::Values(TreeCase{"debian12", {"Debian GNU/Linux", "12", "bookworm", "debian", "linux"}},
                      TreeCase{"ubuntu", {"Ubuntu", "22.04", "jammy", "ubuntu", "linux"}},
                      // os-release and /bin/busybox: the Linux test comes first
                      TreeCase{"alpine", {"Alpine Linux", "3.20.1", "3.20.1", "alpine", "linux"}},
                      TreeCase{"rhel", {"Red Hat Enterprise Linux", "9.4", "9.4", "rhel", "linux"}},
                      TreeCase{"nixos", {"NixOS", "2.18.1", "2.18.1", "", "linux"}},
                      TreeCase{"busybox", {"BusyBox", "1.36.1", "1.36.1", "", "linux"}},
                      TreeCase{"freebsd", {"FreeBSD", "14.1-RELEASE-p3", "14.1", "", "freebsd"}},
                      TreeCase{"dhi", {"Debian GNU/Linux", "12", "bookworm", "dhi", "linux"}},
                      TreeCase{"chainguard", {"Chainguard OS", "20230214", "20230214", "chainguard", "linux"}},
                      // only /root/etc/os-release: Linux, but the image files say nothing
                      TreeCase{"rootonly", {"", "", "", "", "linux"}}),
    [](const auto& info) { return std::string(info.param.fixture); });

class VolumeFixtures : public Identify, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(VolumeFixtures, Identified) {
  // A volume resolves links inside the mount.
  FixtureFS fs(Fixture(GetParam().fixture), LinkRead::Follow);
  ExpectOS(*InitVolumeSystemInfo(fs), GetParam().want);
  EXPECT_FALSE(log->Has(kVolumeError));
}

// The rootonly tree has names here but not in the image table, since the volume list goes on to
// /root/etc/os-release.
INSTANTIATE_TEST_SUITE_P(
    Trees, VolumeFixtures,
    ::testing::Values(TreeCase{"debian12", {"Debian GNU/Linux", "12", "bookworm", "debian", "linux"}},
                      TreeCase{"ubuntu", {"Ubuntu", "22.04", "jammy", "ubuntu", "linux"}},
                      TreeCase{"freebsd", {"FreeBSD", "14.1-RELEASE-p3", "14.1", "", "freebsd"}},
                      TreeCase{"rootonly", {"Fedora Linux", "40", "40", "fedora", "linux"}}),
    [](const auto& info) { return std::string(info.param.fixture); });

TEST_F(Identify, FreeBSDWithItsReleaseFileLinkedFromEtcIsFreeBSD) {
  // As FreeBSD 13 and 14 ship it: /etc/os-release -> ../var/run/os-release.
  std::string root = Tree({{"/var/run/os-release",
                            "NAME=FreeBSD\nVERSION=\"14.1-RELEASE-p3\"\nVERSION_ID=\"14.1\"\nID=freebsd\n"
                            "PRETTY_NAME=\"FreeBSD 14.1-RELEASE-p3\"\n"},
                           {"/bin/freebsd-version", "#!/bin/sh\nUSERLAND_VERSION=\"14.1-RELEASE-p3\"\n"},
                           {"/etc/motd", ""}});
  std::filesystem::create_symlink("../var/run/os-release", root + "/etc/os-release");
  for (bool volume : {true, false}) {
    FixtureFS fs(root, LinkRead::Follow);
    auto info = volume ? InitVolumeSystemInfo(fs) : InitSystemInfoForContainerImage(fs, false);
    ExpectOS(*info, {"FreeBSD", "14.1-RELEASE-p3", "14.1", "", "freebsd"});
  }
}

TEST_F(Identify, VolumeRefusingLinksStopsAtTheLinkedReleaseFile) {
  // A view that refuses the linked /etc/os-release: the Linux test passes
  // through /usr/lib/os-release, but the builder stops at the refusal.
  FixtureFS fs(Fixture("debian12"), LinkRead::Refuse);
  // The platform is set by the builder's constructor. The other four fields stay empty because the
  // loop ends before it copies a value.
  ExpectOS(*InitVolumeSystemInfo(fs), {"", "", "", "", "linux"});
}

// An unmatched tree gives the default record on both paths, but an image logs a warning and a
// volume an error.
TEST_F(Identify, EmptyTree) {
  FixtureFS image(Tree({{"/empty/", ""}}));
  EXPECT_EQ(InitSystemInfoForContainerImage(image, false)->GetOSName(), "unknown");
  EXPECT_TRUE(log->Has("W:unable to initialize system info"));

  // Drops the image run's entries, so the last check sees the volume run alone.
  log->Clear();
  auto volume = InitVolumeSystemInfo(image);
  for (auto& f : {volume->GetOSName(), volume->GetOSVersion(), volume->GetPlatform(), volume->GetOSID()}) {
    EXPECT_EQ(f, "unknown");
  }
  EXPECT_TRUE(log->Has(kVolumeError));
}

// With neither the Linux nor the FreeBSD test matching and no registry accessor to be had, the
// volume path ends at its error and the default record.
TEST_F(Identify, WindowsTreesAreUnknownUntilHivesCanBeRead) {
  FixtureFS fs(Fixture("windows"), LinkRead::Follow);
  auto volume = InitVolumeSystemInfo(fs);
  EXPECT_EQ(volume->GetOSName(), "unknown");
  EXPECT_EQ(volume->GetPlatform(), "unknown");
  EXPECT_TRUE(log->Has(kVolumeError));
}

TEST_F(Identify, NixOSMarkerWithoutReleaseFileAndWithoutResolver) {
  // Without link resolution the profile chain cannot be followed: still NixOS.
  FixtureFS fs(Fixture("nixos"), LinkRead::Skip, /*resolver=*/false);
  // The name is set before the manifest is read, so it survives the failure while version and
  // codename stay empty.
  ExpectOS(*InitSystemInfoForContainerImage(fs, false), {"NixOS", "", "", "", "linux"});
  EXPECT_TRUE(log->Has("E:failed to read manifest file: no resolver"));
}

// The second marker is enough by itself. The tree holds no manifest, so only the name is checked.
TEST_F(Identify, NixConfMarks) {
  FixtureFS fs(Tree({{"/etc/nix/nix.conf", "sandbox = true\n"}}));
  EXPECT_EQ(InitSystemInfoForContainerImage(fs, false)->GetOSName(), "NixOS");
}

// The same fixture is NixOS as an image, but the volume path has no such test.
TEST_F(Identify, NixOSIsNotTestedOnVolumes) {
  FixtureFS fs(Fixture("nixos"), LinkRead::Follow);
  EXPECT_EQ(InitVolumeSystemInfo(fs)->GetOSName(), "unknown");
}

TEST_F(Identify, BusyBoxMustBeARegularFile) {
  // The trailing slash makes a directory named busybox, which exists but is not a regular file.
  std::string root = Tree({{"/bin/busybox/", ""}});
  FixtureFS dir(root);
  EXPECT_EQ(InitSystemInfoForContainerImage(dir, false)->GetOSName(), "unknown");
  EXPECT_TRUE(log->Has("D:BusyBox binary not found"));

  // The directory must go first, since a link cannot be created over an existing path.
  std::filesystem::remove_all(root + "/bin/busybox");
  std::filesystem::create_symlink("/bin/true", root + "/bin/busybox");
  EXPECT_EQ(InitSystemInfoForContainerImage(dir, false)->GetOSName(), "unknown");
}

TEST_F(Identify, BusyBoxWithoutVersionIsStillLinux) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of
  // "ELF" would be read as part of it.
  FixtureFS fs(Tree({{"/bin/busybox", "\x7f" "ELF no banner"}}));
  // The file marks the image, but the version lookup fails, so the builder returns before setting
  // a name.
  ExpectOS(*InitSystemInfoForContainerImage(fs, false), {"", "", "", "", "linux"});
  EXPECT_TRUE(log->Has("D:BusyBox binary found"));
}

// The size check applies on both paths, so an empty version file marks neither an image nor a
// volume.
TEST_F(Identify, EmptyFreeBSDVersionFileDoesNotMark) {
  FixtureFS fs(Tree({{"/bin/freebsd-version", ""}}));
  EXPECT_EQ(InitSystemInfoForContainerImage(fs, false)->GetPlatform(), "unknown");
  // Opens the same directory again with links followed; tmp still names the tree made above.
  FixtureFS vol(tmp.string(), LinkRead::Follow);
  EXPECT_EQ(InitVolumeSystemInfo(vol)->GetPlatform(), "unknown");
}

TEST_F(Identify, ScratchHeuristics) {
  // No /lib, /bin or /var: every signal holds.
  FixtureFS bare(Tree({{"/app/server", "binary"}}));
  // The same tree stays unknown while the heuristics are off.
  EXPECT_EQ(InitSystemInfoForContainerImage(bare, false)->GetOSName(), "unknown");
  auto scratch = InitSystemInfoForContainerImage(bare, true);
  EXPECT_EQ(scratch->GetOSName(), "scratch");
  EXPECT_EQ(scratch->GetOSVersion(), "");
  // Scratch replaces only name and version, so ID and platform still hold the defaults.
  EXPECT_EQ(scratch->GetOSID(), "unknown");
  EXPECT_EQ(scratch->GetPlatform(), "unknown");
  EXPECT_TRUE(log->Has(
      "I:operating system could not be identified and the filesystem lacks the expected OS directory layout; "
      "labeling image as scratch because --enable-scratch-heuristics is enabled"));
  // Four is the whole table: no /lib, /bin or /var, and none of the listed shells.
  EXPECT_EQ(matchedScratchSignals(bare).size(), 4u);
}

TEST_F(Identify, ScratchSignalCounts) {
  // Spelled out rather than built from the table, so a changed key makes this test fail.
  const std::string p = "pelnor:quillan:sbom_generator:scratch:heuristic:";
  // Lacking /lib and /var but holding /bin/sh: two signals.
  FixtureFS twoSignals(Tree({{"/bin/sh", "#!"}}));
  // /bin/sh cancels two signals at once, since it makes /bin exist and counts as a shell. The rest
  // come in table order.
  EXPECT_EQ(matchedScratchSignals(twoSignals),
            (std::vector<std::string>{p + "missing_lib_dir", p + "missing_var_dir"}));
  // Has to run before the next Tree call, which replaces the directory this view reads.
  EXPECT_EQ(InitSystemInfoForContainerImage(twoSignals, true)->GetOSName(), "scratch");

  // Lacking only /var: one signal, not scratch.
  FixtureFS oneSignal(Tree({{"/lib/", ""}, {"/usr/bin/dash", "#!"}, {"/bin/", ""}}));
  // A shell under /usr/bin is enough to cancel missing_shell, even with /bin empty.
  EXPECT_EQ(matchedScratchSignals(oneSignal), (std::vector<std::string>{p + "missing_var_dir"}));
  EXPECT_EQ(InitSystemInfoForContainerImage(oneSignal, true)->GetOSName(), "unknown");
}

TEST_F(Identify, ScratchSignalsThroughAStatFunction) {
  // Each path fails, so each signal holds.
  auto none = [](const std::string& path) -> Result<FileInfo> { return PathError("lstat", path, ENOENT); };
  EXPECT_EQ(matchedScratchSignals(none).size(), 4u);
  // Reports a link for any path: existence alone counts, not the file type.
  auto all = [](const std::string& path) -> Result<FileInfo> { return FileInfo{path, 0, ModeSymlink, 0}; };
  EXPECT_TRUE(matchedScratchSignals(all).empty());
}

// ---- hardened images ----

struct HardenedCase {
  // Becomes the test name suffix, so it must be unique and made of letters, digits or underscores.
  const char* label;
  std::string id, name, vendor, display;
};

class Hardened : public ::testing::TestWithParam<HardenedCase> {};

// Both functions get the same ID and name, so each case pins the vendor and the displayed name
// together.
TEST_P(Hardened, VendorAndName) {
  const auto& c = GetParam();
  EXPECT_EQ(GetHardenedVendor(c.id, c.name), c.vendor);
  EXPECT_EQ(NormalizeHardenedOSName(c.id, c.name), c.display);
}

// The PrefixOnly case is the shortest name that takes the prefix branch: nothing lies between the
// parentheses, so just the suffix is left, with its leading blank. CaseSensitiveName shows that
// names, unlike IDs, must match in letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hardened,
    ::testing::Values(
        HardenedCase{"Dhi", "dhi", "Debian GNU/Linux", "Docker", "Debian GNU/Linux (Docker Hardened Image)"},
        HardenedCase{"DhiUpper", "DHI", "Alpine", "Docker", "Alpine (Docker Hardened Image)"},
        HardenedCase{"DhiSuffixKept", "Dhi", "Alpine (Docker Hardened Image)", "Docker", "Alpine (Docker Hardened Image)"},
        HardenedCase{"PrefixForm", "debian", "Docker Hardened Images (Debian 12)", "Docker",
                     "Debian 12 (Docker Hardened Image)"},
        HardenedCase{"PrefixOnly", "x", "Docker Hardened Images ()", "Docker", " (Docker Hardened Image)"},
        HardenedCase{"Hummingbird", "HummingBird", "Fedora", "Red Hat", "Fedora"},
        HardenedCase{"Chainguard", "wolfi", "Chainguard OS", "Chainguard", "Chainguard OS"},
        HardenedCase{"Minimus", "minimus", "MinimOS", "Minimus", "MinimOS"},
        HardenedCase{"Echo", "echo", "Echo Linux", "Echo", "Echo Linux"},
        HardenedCase{"CaseSensitiveName", "x", "chainguard", "", "chainguard"},
        HardenedCase{"PlainName", "alpine", "Alpine Linux", "", "Alpine Linux"},
        HardenedCase{"Nothing", "debian", "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The whole ID must match, so a longer one or an empty one is refused.
TEST(Hardened, IsDHI) {
  EXPECT_TRUE(IsDHI("dhi"));
  EXPECT_TRUE(IsDHI("dHi"));
  EXPECT_FALSE(IsDHI("dhi2"));
  EXPECT_FALSE(IsDHI(""));
}

// ---- Windows registry reading ----

struct FakeKey : RegistryKey {
  std::map<std::string, std::uint64_t> ints;
  std::map<std::string, std::string> strs;
  // Points at the flag of the FakeRegistry that made this key, so the registry must outlive the
  // key.
  bool* closed;
  explicit FakeKey(bool* c) : closed(c) {}
  void Close() override { *closed = true; }
  Result<std::uint64_t> GetIntegerValue(const std::string& n) override {
    if (auto it = ints.find(n); it != ints.end()) return it->second;
    // The error tests below expect this text at the end of the wrapped message.
    return Error::New("key not found");
  }
  Result<std::string> GetStringValue(const std::string& n) override {
    if (auto it = strs.find(n); it != strs.end()) return it->second;
    return Error::New("key not found");
  }
};

// A registry held in maps. The defaults describe version 10.0.22000.0 with a "Windows 10 Pro"
// product, and a test changes or erases single values to reach one branch.
struct FakeRegistry : RegistryAccessor {
  std::map<std::string, std::uint64_t> ints{{"CurrentMajorVersionNumber", 10}, {"CurrentMinorVersionNumber", 0}, {"UBR", 0}};
  std::map<std::string, std::string> strs{{"CurrentBuild", "22000"}, {"ProductName", "Windows 10 Pro"}};
  // When set, OpenKey fails before a key exists, so closed stays false.
  Error openErr;
  bool closed = false;
  std::string openedPath;
  Result<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) override {
    openedPath = path;
    if (openErr) return openErr;
    auto k = std::make_unique<FakeKey>(&closed);
    // The key gets copies, so later changes to the registry's maps do not reach a key already
    // open.
    k->ints = ints;
    k->strs = strs;
    return std::unique_ptr<RegistryKey>(std::move(k));
  }
};

// The first pair goes into the registry, the second is what the record must show.
struct WinCase {
  const char* label;
  std::string build, product;
  std::string name, version;
};

class WindowsVersions : public ::testing::TestWithParam<WinCase> {};

TEST_P(WindowsVersions, NameAndVersion) {
  auto reg = std::make_shared<FakeRegistry>();
  reg->strs["CurrentBuild"] = GetParam().build;
  reg->strs["ProductName"] = GetParam().product;
  auto log = std::make_shared<LogRecorder>();
  // This suite is not based on Identify, so it installs and removes the recorder itself.
  logger::SetLogger(log);
  auto info = windowsSystemInfoBuilder(reg, nopSetSystemInfoFromUnameFunc).build();
  logger::SetLogger(nullptr);
  EXPECT_EQ(info.osName, GetParam().name);
  EXPECT_EQ(info.osVersion, GetParam().version);
  EXPECT_EQ(info.osCodename, GetParam().version);
  EXPECT_EQ(info.platform, "windows");
  // Holds for the BadBuild case too, because the builder runs the filler even after a registry
  // error.
  EXPECT_EQ(info.kernel, "unknown");
  EXPECT_EQ(reg->openedPath, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  // The key must be closed after a failed read as well, which BadBuild covers.
  EXPECT_TRUE(reg->closed);
}

// Build 22000 is where a product starting with "Windows 10" is renamed to 11; 21999 keeps its
// name. A product that merely contains the words is left alone even at 26100. "22k" is no number,
// so name and version stay empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsVersions,
    ::testing::Values(WinCase{"Eleven", "22000", "Windows 10 Pro", "Windows 11 Pro", "10.0.22000.0"},
                      WinCase{"Ten", "21999", "Windows 10 Pro", "Windows 10 Pro", "10.0.21999.0"},
                      WinCase{"OtherProduct", "26100", "Microsoft Windows 10", "Microsoft Windows 10", "10.0.26100.0"},
                      WinCase{"Server", "20348", "Windows Server 2022 Datacenter", "Windows Server 2022 Datacenter",
                              "10.0.20348.0"},
                      WinCase{"BadBuild", "22k", "Windows 10 Pro", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WindowsRegistry, ErrorsKeepTheirCause) {
  systemInfo info;
  FakeRegistry reg;
  Error cause = Error::New("key not found");
  reg.openErr = cause;
  Error e = setWindowsOSInfoFromRegistry(info, reg);
  EXPECT_EQ(e.Message(),
            "failed to open registry for key: SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion: key not found");
  // Checks that the cause itself is kept in the wrapped error, not just its text.
  EXPECT_TRUE(e.Is(cause));
  // Nothing was opened, so nothing may be closed.
  EXPECT_FALSE(reg.closed);

  FakeRegistry noUBR;
  noUBR.ints.erase("UBR");
  e = setWindowsOSInfoFromRegistry(info, noUBR);
  EXPECT_EQ(e.Message(),
            "failed to get Windows version: SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion: failed to read value "
            "for UBR: key not found");
  // Failing on a value after the key was opened must still close it.
  EXPECT_TRUE(noUBR.closed);

  FakeRegistry badBuild;
  badBuild.strs["CurrentBuild"] = "abc";
  e = setWindowsOSInfoFromRegistry(info, badBuild);
  // Compares only the fixed part, since the rest depends on how the number conversion words its
  // error.
  EXPECT_NE(e.Message().find("failed to convert currentBuild to number: "), std::string::npos) << e.Message();

  systemInfo partial;
  FakeRegistry noProduct;
  noProduct.strs.erase("ProductName");
  e = setWindowsOSInfoFromRegistry(partial, noProduct);
  EXPECT_EQ(e.Message(), "failed to read sub keys: ProductName: key not found");
  // The version is written before the product name is read, so it stays in the record although the
  // call returns an error.
  EXPECT_EQ(partial.osVersion, "10.0.22000.0");
  EXPECT_EQ(partial.osName, "");
}

TEST(WindowsRegistry, VersionOrder) {
  windowsVersion threshold{10, 0, 22000, 0};
  EXPECT_TRUE((windowsVersion{10, 0, 22000, 0}).greaterThanOrEqual(threshold));
  // Parts are compared from the left and the first difference decides: minor 1 beats 0 although
  // the build is lower. Below, build 21999 loses despite its high last part, and major 6 loses
  // despite its high build.
  EXPECT_TRUE((windowsVersion{10, 1, 0, 0}).greaterThanOrEqual(threshold));
  EXPECT_FALSE((windowsVersion{10, 0, 21999, 9999}).greaterThanOrEqual(threshold));
  EXPECT_FALSE((windowsVersion{6, 3, 99999, 0}).greaterThanOrEqual(threshold));
  EXPECT_EQ((windowsVersion{10, 0, 22631, 3880}).String(), "10.0.22631.3880");
  // Only the leading words are replaced; the second occurrence must stay.
  EXPECT_EQ(resolveOSName("Windows 10 Enterprise Windows 10", {10, 0, 22000, 1}),
            "Windows 11 Enterprise Windows 10");
}

// ---- the view adapter ----

struct ArtifactLikeFile {
  std::string data;
  std::size_t pos = 0;
  bool* closed;
  Result<std::size_t> Read(char* buf, std::size_t n) {
    // pos grows by at most what is left, so the subtraction cannot wrap. At the end k is 0, which
    // tells the reader to stop.
    std::size_t k = std::min(n, data.size() - pos);
    std::copy_n(data.data() + pos, k, buf);
    pos += k;
    return k;
  }
  Error Close() {
    *closed = true;
    return {};
  }
};

// Has the methods of a view but no view base class, which is the kind of type ViewOf has to adapt.
struct ArtifactLike {
  bool closed = false;
  // The content is derived from the path, so "/etc" reads as "ID=etc", proving that the path was
  // passed through. The path must not be empty, or substr would throw.
  Result<std::unique_ptr<ArtifactLikeFile>> Open(const std::string& p) {
    return std::make_unique<ArtifactLikeFile>(ArtifactLikeFile{"ID=" + p.substr(1) + "\n", 0, &closed});
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string&) { return std::vector<DirEntry>{}; }
  Result<std::string> ReadFile(const std::string& p) { return std::string("ID=x\n"); }
  Result<FileInfo> Stat(const std::string& p) { return FileInfo{p, 5, 0, 0}; }
  Result<std::string> EvalSymlinks(const std::string& p) { return "/resolved" + p; }
};

TEST(ViewOf, AdaptsAnArtifactLikeView) {
  ArtifactLike a;
  auto view = ViewOf(a);
  {
    // The inner scope ends the stream's life, so the check after it sees whether destroying the
    // stream closed the file.
    auto in = view->Open("/etc");
    ASSERT_THAT(in, IsOk());
    std::string line;
    std::getline(**in, line);
    EXPECT_EQ(line, "ID=etc");
  }
  EXPECT_TRUE(a.closed);
  // The NixOS builder finds the resolver by this same cast, so the adapter has to offer that
  // interface as well as the view.
  auto* resolver = dynamic_cast<SymlinkResolver*>(view.get());
  ASSERT_NE(resolver, nullptr);
  EXPECT_EQ(*resolver->EvalSymlinks("/a"), "/resolved/a");
}

}  // namespace
}  // namespace kestrix::systeminfo

/*
 * Exercises identification from the bottom up: the default record, the KEY=value parser, the
 * builder of each system, then the host entry points. A builder test hands its builder a view, in
 * memory or over a fixture directory, and compares the record that build returns. Tests on WithLog
 * can also look at the captured messages, which tell apart failures that leave the same empty
 * fields. The uname step is passed in as a function, so a builder can run without taking kernel
 * facts from the machine.
 */
#include "internal/systeminfo/systeminfo.h"

#include <gtest/gtest.h>

#include "internal/logger/logger.h"
#include "internal/systeminfo/builders.h"
#include "internal/systeminfo/shellvar.h"
#include "internal/systeminfo/testfs_test.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::systeminfo {
namespace {

using namespace std::string_literals;

using testing::Fixture;
using testing::FixtureFS;
using testing::LinkRead;
using testing::LogRecorder;
using testing::MemFS;

// The order matters to callers that index the result: the OS name is element 6 and the platform
// element 8.
std::vector<std::string> Facts(const SystemInfo& s) {
  return {s.GetCPUArch(),  s.GetHostname(), s.GetKernelName(), s.GetKernelVersion(), s.GetOSCodeName(),
          s.GetOSID(),     s.GetOSName(),   s.GetOSVersion(),  s.GetPlatform()};
}

// Routes the global logger into a recorder for the length of one test. GoogleTest builds a new
// fixture object for each test, so the recorder starts empty, and TearDown unhooks it so that
// later tests do not log into it.
class WithLog : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetLogger(log); }
  void TearDown() override { logger::SetLogger(nullptr); }
  std::shared_ptr<LogRecorder> log = std::make_shared<LogRecorder>();
};

TEST(DefaultSystemInfo, UnknownUntilSet) {
  auto info = NewDefaultSystemInfo();
  EXPECT_EQ(Facts(*info), std::vector<std::string>(9, "unknown"));
  info->SetOSName("Debian");
  auto facts = Facts(*info);
  EXPECT_EQ(facts[6], "Debian");
  // Putting the one changed element back and comparing all nine again shows that the setter
  // touched no other fact.
  facts[6] = "unknown";
  EXPECT_EQ(facts, std::vector<std::string>(9, "unknown"));
  EXPECT_EQ(Facts(*InitNopSystemInfo()), std::vector<std::string>(9, "unknown"));
}

// ---- shell-variable files ----

struct ShellCase {
  const char* name;
  std::string content;
  std::string key;
  std::optional<std::string> want;  // nullopt: key absent
};

class ShellVars : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellVars, Values) {
  const auto& c = GetParam();
  auto vars = shellVarParser().parseContent(c.content);
  ASSERT_TRUE(vars.ok()) << vars.error().Message();
  auto it = vars->find(c.key);
  if (!c.want) {
    // The streamed text is evaluated only when the expectation fails, and then the iterator points
    // at a real entry, so the end iterator is not dereferenced.
    EXPECT_EQ(it, vars->end()) << "value " << it->second;
  } else {
    ASSERT_NE(it, vars->end());
    EXPECT_EQ(it->second, *c.want);
  }
}

// Each row is one rule of the parser. Blanks are trimmed again after the quotes come off, so "
// Debian  " gives Debian. Quotes that do not match stay in the value, and an escaped inner quote
// keeps its backslash. Keys are not trimmed at all, which is why NAME = x is found under "NAME "
// with its blank and not under NAME.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellVars,
    ::testing::Values(
        ShellCase{"DoubleQuoted", "NAME=\"Debian GNU/Linux\"\n", "NAME", "Debian GNU/Linux"},
        ShellCase{"Unquoted", "ID=debian\n", "ID", "debian"},
        ShellCase{"SingleQuoted", "NAME='Alpine Linux'\n", "NAME", "Alpine Linux"},
        ShellCase{"Empty", "NAME=\n", "NAME", std::nullopt},
        ShellCase{"EmptyQuotes", "NAME=\"\"\n", "NAME", std::nullopt},
        ShellCase{"OpeningQuoteOnly", "NAME=\"Debian\n", "NAME", "\"Debian"},
        ShellCase{"MixedQuotes", "NAME=\"Debian'\n", "NAME", "\"Debian'"},
        ShellCase{"BlanksInsideQuotes", "NAME=\"  Debian  \"\n", "NAME", "Debian"},
        ShellCase{"BackslashStays", "NAME=\"a\\\"b\"\n", "NAME", "a\\\"b"},
        ShellCase{"BlankBeforeEqualsStaysInKey", "NAME = x\n", "NAME", std::nullopt},
        ShellCase{"BlankBeforeEqualsKey", "NAME = x\n", "NAME ", "x"},
        ShellCase{"ExportWordInKey", "export NAME=x\n", "export NAME", "x"},
        ShellCase{"LastWins", "ID=a\nID=b\n", "ID", "b"},
        ShellCase{"CRLF", "ID=debian\r\nNAME=x\r\n", "ID", "debian"},
        ShellCase{"NoTrailingNewline", "ID=debian", "ID", "debian"},
        ShellCase{"EqualsInValue", "X=a=b\n", "X", "a=b"},
        ShellCase{"NoCommentStripping", "X=a # c\n", "X", "a # c"},
        ShellCase{"LineWithoutEquals", "garbage\nID=x\n", "ID", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellVarParser, CRLFSameAsLF) {
  auto lf = shellVarParser().parseContent("NAME=\"Ubuntu\"\nID=ubuntu\n");
  auto crlf = shellVarParser().parseContent("NAME=\"Ubuntu\"\r\nID=ubuntu\r\n");
  ASSERT_TRUE(lf.ok() && crlf.ok());
  EXPECT_EQ(*lf, *crlf);
}

TEST(ShellVarParser, LineLengthLimit) {
  // Two bytes for X= plus 65533 letters make exactly 65535, the longest line accepted; the newline
  // is not counted.
  std::string ok = "X=" + std::string(kMaxLineBytes - 2, 'a') + "\n";
  EXPECT_THAT(shellVarParser().parseContent(ok), IsOk());
  // One byte over the limit. The good ID=x line ahead of it does not help: the result is an error,
  // not a partial map.
  std::string tooLong = "ID=x\nX=" + std::string(65536 - 2, 'a') + "\n";
  auto r = shellVarParser().parseContent(tooLong);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrTokenTooLong()));
  EXPECT_EQ(r.error().Message(), "token too long");
}

// Three causes that callers must be able to tell apart or treat alike: empty text becomes the
// not-found error inside parse, a missing path already fails that way in the view, and a
// permission error comes back unchanged.
TEST(ShellVarParser, EmptyFileIsNotFoundAndReadErrorsPassThrough) {
  MemFS fs;
  fs.files["/empty"] = "";
  Error denied = PathError("open", "/denied", EACCES);
  fs.errors["/denied"] = denied;
  EXPECT_TRUE(shellVarParser().parse(fs, "/empty").error().Is(ErrNotExist()));
  EXPECT_TRUE(shellVarParser().parse(fs, "/missing").error().Is(ErrNotExist()));
  EXPECT_EQ(shellVarParser().parse(fs, "/denied").error(), denied);
}

// ---- Linux builder ----

systemInfo BuildLinux(sysInfoFS& fs, std::vector<std::string> files = hostReleaseFiles()) {
  // This uname step leaves the kernel name, kernel version and architecture at "unknown", so the
  // outcome does not depend on the machine that runs the tests.
  return linuxSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc, std::move(files)).build();
}

TEST_F(WithLog, LinuxDebianThroughLinkedReleaseFile) {
  // /etc/os-release is a link to ../usr/lib/os-release; a view that gives no
  // content for links falls through to the target file.
  FixtureFS fs(Fixture("debian12"), LinkRead::Skip);
  auto info = BuildLinux(fs);
  EXPECT_EQ(info.osName, "Debian GNU/Linux");
  EXPECT_EQ(info.osVersion, "12");
  EXPECT_EQ(info.osCodename, "bookworm");
  EXPECT_EQ(info.osID, "debian");
  // The newline belongs to the expected value: the host name is kept as read, without trimming.
  EXPECT_EQ(info.hostname, "bookworm-host\n");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.kernel, "unknown");
  EXPECT_EQ(info.kernelVersion, "unknown");
  EXPECT_EQ(info.arch, "unknown");
}

TEST_F(WithLog, LinuxReleaseFileOrder) {
  MemFS fs;
  fs.files["/etc/os-release"] = "";  // empty: counts as missing
  fs.files["/usr/lib/os-release"] = "NAME=Fallback\nVERSION_ID=1.2\nID=fb\n";
  auto info = BuildLinux(fs);
  EXPECT_EQ(info.osName, "Fallback");
  EXPECT_EQ(info.osVersion, "1.2");
  EXPECT_EQ(info.osCodename, "1.2");  // no VERSION_CODENAME: falls back to the version id
  EXPECT_EQ(info.osID, "fb");
  EXPECT_TRUE(log->Has("D:unable to parse /etc/hostname for Linux hostname"));
  // Without a host name file the field ends up empty and does not keep its initial "unknown".
  EXPECT_EQ(info.hostname, "");
}

TEST_F(WithLog, LinuxHalvaneReleaseComesFirst) {
  FixtureFS fs(Fixture("halvane"));
  // No list is passed, so the order under test is the one hostReleaseFiles() gives.
  auto info = BuildLinux(fs);
  EXPECT_EQ(info.osName, "Halvane Linux");
  EXPECT_EQ(info.osID, "halvane");
}

// Only a not-found error moves the search to the next file. Any other read error ends it, so the
// readable /usr/lib/os-release with NAME=Never must not be used.
TEST_F(WithLog, LinuxUnreadableReleaseFileStops) {
  MemFS fs;
  fs.errors["/etc/os-release"] = PathError("open", "/etc/os-release", EACCES);
  fs.files["/usr/lib/os-release"] = "NAME=Never\n";
  auto info = BuildLinux(fs);
  EXPECT_EQ(info.osName, "");
  EXPECT_EQ(info.osID, "");
  // This message belongs to the case where no file was found, so it must be absent when a file
  // exists but cannot be read.
  EXPECT_FALSE(log->Has("D:unable to find a release file for Linux OS"));
  // Looks for a single debug line that has both the path and the cause, which leaves the rest of
  // its wording free.
  bool named = false;
  for (const auto& l : log->Lines()) named |= l.starts_with("D:") && l.find("/etc/os-release") != std::string::npos &&
                                      l.find("permission denied") != std::string::npos;
  EXPECT_TRUE(named);
}

// The long line is 65541 bytes, over the limit, and its error is not a not-found one. So the
// search stops here, and neither NAME=x from the same file nor the second file supplies a name.
TEST_F(WithLog, LinuxOverlongLineFailsTheFile) {
  MemFS fs;
  fs.files["/etc/os-release"] = "NAME=x\nLONG=" + std::string(65536, 'a') + "\n";
  fs.files["/usr/lib/os-release"] = "NAME=Never\n";
  EXPECT_EQ(BuildLinux(fs).osName, "");
}

TEST_F(WithLog, LinuxNoReleaseFile) {
  MemFS fs;
  auto info = BuildLinux(fs);
  EXPECT_EQ(info.osName, "");
  EXPECT_EQ(info.osVersion, "");
  EXPECT_EQ(info.osCodename, "");
  // The platform is set even when no release file exists, while the release facts turn empty.
  EXPECT_EQ(info.platform, "linux");
  EXPECT_TRUE(log->Has("D:unable to find a release file for Linux OS"));
}

// ---- FreeBSD builder ----

TEST_F(WithLog, FreeBSDFromVersionScript) {
  FixtureFS fs(Fixture("freebsd"));
  auto info = freebsdSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "FreeBSD");
  EXPECT_EQ(info.osVersion, "14.1-RELEASE-p3");
  // The code name is the version cut at its first dash: 14.1-RELEASE-p3 gives 14.1.
  EXPECT_EQ(info.osCodename, "14.1");
  EXPECT_EQ(info.osID, "");
  EXPECT_EQ(info.hostname, "");
  EXPECT_EQ(info.platform, "freebsd");
  EXPECT_EQ(info.kernel, "unknown");
  // A fatal check, because indexing the first line of an empty log would be undefined behaviour.
  ASSERT_FALSE(log->Lines().empty());
  // The first message shows that os-release is tried before the version script.
  EXPECT_TRUE(log->Lines()[0].starts_with("D:unable to parse OS release: /var/run/os-release, :")) << log->Lines()[0];
}

TEST_F(WithLog, FreeBSDFromOsRelease) {
  MemFS fs;
  fs.files["/var/run/os-release"] = "NAME=FreeBSD\nVERSION=\"14.1-RELEASE\"\nVERSION_ID=\"14.1\"\nID=freebsd\n";
  auto info = freebsdSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "FreeBSD");
  // The version comes from VERSION, not from VERSION_ID, which would give 14.1.
  EXPECT_EQ(info.osVersion, "14.1-RELEASE");
  EXPECT_EQ(info.osCodename, "14.1");
  // The ID=freebsd line in the file is not carried into the record.
  EXPECT_EQ(info.osID, "");
}

TEST_F(WithLog, FreeBSDVersionWithoutDashAndWithoutKey) {
  MemFS fs;
  fs.files["/bin/freebsd-version"] = "USERLAND_VERSION=14.1\n";
  auto info = freebsdSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  // With no dash to cut at, the whole version serves as the code name.
  EXPECT_EQ(info.osCodename, "14.1");

  MemFS none;
  none.files["/bin/freebsd-version"] = "KERNEL=1\n";
  // Dropping the messages of the first build makes sure that the check below can only match the
  // second one.
  log->Clear();
  info = freebsdSystemInfoBuilder(none, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "");
  EXPECT_TRUE(log->Has("D:unable to get version from FreeBSD version file: /bin/freebsd-version, :failed to get "
                       "version info of FreeBSD from /bin/freebsd-version"));
}

// ---- Darwin builder ----

TEST_F(WithLog, DarwinFromPlist) {
  FixtureFS fs(Fixture("darwin"));
  auto info = darwinSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "macOS");
  EXPECT_EQ(info.osVersion, "14.5");
  EXPECT_EQ(info.osCodename, "");
  EXPECT_EQ(info.platform, "darwin");
  EXPECT_EQ(info.kernel, "unknown");
}

// Two degrees of failure: a plist without ProductVersion still gives the name and adds a warning,
// while a plist that cannot be opened leaves the name empty and logs one error and nothing else.
TEST_F(WithLog, DarwinMissingKeysAndFile) {
  MemFS fs;
  fs.files["/System/Library/CoreServices/SystemVersion.plist"] = "<plist><dict><key>ProductName</key><string>macOS</string></dict></plist>";
  auto info = darwinSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "macOS");
  EXPECT_TRUE(log->Has("W:unable to get Darwin os version"));

  MemFS empty;
  log->Clear();
  info = darwinSystemInfoBuilder(empty, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "");
  EXPECT_EQ(info.kernel, "unknown");
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_TRUE(log->Lines()[0].starts_with("E:open /System/Library/CoreServices/SystemVersion.plist"));
}

TEST(ParsePlist, KeepsWhatCameBeforeAnError) {
  // The broken element is never closed, so the text is not well formed from there on; the pairs
  // read before it must survive. The first value also checks that &amp; is decoded to a plain
  // ampersand.
  auto kv = parsePlist(
      "<plist><dict><key>ProductName</key><string>macOS &amp; more</string><key>Lone</key><integer>1</integer>"
      "<string>orphan</string><key>ProductVersion</key><string>14.5</string><broken></dict>");
  EXPECT_EQ(kv["ProductName"], "macOS & more");
  EXPECT_EQ(kv["ProductVersion"], "14.5");
  // This count has to come before the lookup below, since operator[] would itself insert a missing
  // key and make the count 1.
  EXPECT_EQ(kv.count("Lone"), 1u);  // the integer is passed over, so the next string lands under Lone
  EXPECT_EQ(kv["Lone"], "orphan");
}

// A walk that called itself once per level could run out of stack at this depth. The second dict,
// placed after all the nested ones are closed, shows that the walk climbs back out and carries on
// with what follows.
TEST(ParsePlist, NestingAHundredThousandDeepIsWalked) {
  std::string text = "<plist>";
  for (int i = 0; i < 100000; ++i) text += "<dict>";
  text += "<key>ProductName</key><string>deep</string>";
  for (int i = 0; i < 100000; ++i) text += "</dict>";
  text += "<dict><key>ProductVersion</key><string>14.5</string></dict></plist>";
  auto kv = parsePlist(text);
  EXPECT_EQ(kv["ProductName"], "deep");
  EXPECT_EQ(kv["ProductVersion"], "14.5");
}

// ---- NixOS builder ----

TEST(NixManifest, Versions) {
  EXPECT_EQ(nixVersionFromManifest("[ { name = \"nix-2.18.1\"; } { name = \"nix-info\"; } ]"), "2.18.1");
  // An entry that is just "nix-" has no version, so the scan goes on to the next name and finds
  // 2.3.
  EXPECT_EQ(nixVersionFromManifest("[{name = \"nix-\"; system = \"x\"; name = \"nix-2.3\"; }]"), "2.3");
  // Neither entry counts: pname is not taken for name although it ends in the same letters, and
  // hello-1 lacks the nix- prefix.
  EXPECT_EQ(nixVersionFromManifest("{ pname = \"nix-2.1\"; name = \"hello-1\"; }"), "");
  EXPECT_EQ(nixVersionFromManifest(""), "");
}

TEST_F(WithLog, NixOSFollowsProfileLinks) {
  // Reading a link gives no content in this view, so a manifest behind one is reached only by
  // asking the resolver for its real path first.
  FixtureFS fs(Fixture("nixos"), LinkRead::Skip, /*resolver=*/true);
  auto info = nixosSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "NixOS");
  EXPECT_EQ(info.osVersion, "2.18.1");
  EXPECT_EQ(info.osCodename, "2.18.1");
  EXPECT_EQ(info.osID, "");
  EXPECT_EQ(info.platform, "linux");
}

TEST_F(WithLog, NixOSWithoutReadableManifest) {
  MemFS fs;
  auto info = nixosSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  // The name does not depend on the manifest: it is NixOS even when only the version is lost.
  EXPECT_EQ(info.osName, "NixOS");
  EXPECT_EQ(info.osVersion, "");
  ASSERT_FALSE(log->Lines().empty());
  EXPECT_TRUE(log->Lines()[0].starts_with("E:failed to read manifest file: open /nix/var/nix/profiles/default/manifest.nix"));

  // Here the manifest can be read but names no nix package, which leaves the same empty version
  // under a different message.
  MemFS noVersion;
  noVersion.files["/nix/var/nix/profiles/default/manifest.nix"] = "[ { name = \"hello-1\"; } ]";
  log->Clear();
  info = nixosSystemInfoBuilder(noVersion, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osVersion, "");
  EXPECT_TRUE(log->Has("E:NixOS version information is not found in the manifest file"));
}

// ---- BusyBox builder ----

struct BusyBoxCase {
  const char* name;
  std::string content;
  std::string want;  // empty: an error
  // The default lets the rows that expect a version leave the error text out.
  std::string err = {};  // then its text
};

class BusyBoxVersions : public ::testing::TestWithParam<BusyBoxCase> {};

TEST_P(BusyBoxVersions, Token) {
  // The content is passed in directly; the path is there for the text of the not-found error.
  auto v = busyBoxVersion(GetParam().content, "/bin/busybox");
  if (GetParam().want.empty()) {
    EXPECT_THAT(v, testutil::HasMessage(GetParam().err));
  } else {
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, GetParam().want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyBoxVersions,
    ::testing::Values(BusyBoxCase{"ThreeNumbers", "x\0BusyBox v1.36.1 (2023) multi-call"s, "1.36.1"},
                      BusyBoxCase{"TwoNumbers", "BusyBox v1.36 multi-call", "1.36"},
                      BusyBoxCase{"FourNumbers", "BusyBox v1.2.3.4 x", "1.2.3"},
                      BusyBoxCase{"Letter", "BusyBox vX.1 x", "", "invalid BusyBox version format, expected 'vX.Y' or 'vX.Y.Z'"},
                      BusyBoxCase{"DigitsThenSuffix", "BusyBox v1.36.1-git x", "1.36.1"},
                      BusyBoxCase{"AtEnd", "BusyBox v1.35.0", "1.35.0"},
                      BusyBoxCase{"BinaryAfterToken", "BusyBox v1.36.1\x00\xff\xfe\x01 z"s, "1.36.1"},
                      BusyBoxCase{"NoBanner", "busybox v1.36.1", "",
                                  "BusyBox version string not found in BusyBox binary /bin/busybox"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusyBoxVersion, Messages) {
  EXPECT_EQ(busyBoxVersion("nothing", "/bin/busybox").error().Message(),
            "BusyBox version string not found in BusyBox binary /bin/busybox");
  // Unlike the Letter row, the malformed token here is the last thing in the text.
  EXPECT_EQ(busyBoxVersion("BusyBox vX", "/bin/busybox").error().Message(),
            "invalid BusyBox version format, expected 'vX.Y' or 'vX.Y.Z'");
}

TEST_F(WithLog, BusyBoxFromFixtureBinary) {
  FixtureFS fs(Fixture("busybox"));
  auto info = busyBoxSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "BusyBox");
  EXPECT_EQ(info.osVersion, "1.36.1");
  EXPECT_EQ(info.osCodename, "1.36.1");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.kernel, "unknown");
}

// An empty binary gets its own message instead of the one for a missing banner, and the platform
// is still filled in.
TEST_F(WithLog, BusyBoxEmptyOrWithoutVersion) {
  MemFS fs;
  fs.files["/bin/busybox"] = "";
  auto info = busyBoxSystemInfoBuilder(fs, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_TRUE(log->Has("E:file: /bin/busybox is empty"));
}

TEST_F(WithLog, BusyBoxRealBinaryWhenInstalled) {
  if (!Stat("/bin/busybox").ok()) GTEST_SKIP() << "no /bin/busybox on this machine (Debian's busybox-static)";
  // The view is rooted at the real file system and follows links, because /bin or the binary
  // itself may be a link on the machine.
  FixtureFS host("/", LinkRead::Follow);
  auto info = busyBoxSystemInfoBuilder(host, nopSetSystemInfoFromUnameFunc).build();
  EXPECT_EQ(info.osName, "BusyBox");
  EXPECT_FALSE(info.osVersion.empty());
  // The installed version cannot be known in advance, so only its form is checked: digits and
  // dots.
  EXPECT_EQ(info.osVersion.find_first_not_of("0123456789."), std::string::npos) << info.osVersion;
}

// ---- host ----

TEST_F(WithLog, HostUnsupportedSystem) {
  FixtureFS fs(Fixture("debian12"));
  // An unknown system name is an error, where the builders above report their failures through the
  // log and still return a record.
  auto r = initSystemInfoForOS("plan9", fs, nopSetSystemInfoFromUnameFunc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "unable to initialize sysinfo with os plan9");
  EXPECT_TRUE(log->Has("I:initializing artifact system info"));
}

TEST_F(WithLog, HostTableRows) {
  std::vector<std::string> names;
  for (auto& [name, ctor] : hostBuilderTable()) names.push_back(name);
  // The names are compared in the order the table yields them, so a new system needs its entry
  // here as well, in the right place.
  EXPECT_EQ(names, (std::vector<std::string>{"darwin", "freebsd", "linux", "windows"}));
  MemFS fs;
  for (auto& [name, ctor] : hostBuilderTable()) {
    // Even over an empty view, each builder must set the platform to the very key it is listed
    // under.
    EXPECT_EQ(ctor(fs, nopSetSystemInfoFromUnameFunc)->build().platform, name);
  }
}

// The expected message is the one given where the registry is not supported, so the test suits
// machines other than Windows ones.
TEST_F(WithLog, WindowsHostRegistryUnsupportedHere) {
  MemFS fs;
  auto info = hostBuilderTable().at("windows")(fs, nopSetSystemInfoFromUnameFunc)->build();
  EXPECT_EQ(info.osName, "");
  EXPECT_TRUE(log->Has("E:failed to set Windows OS info from registry: failed to open registry for key: "
                       "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion: registry is not supported on this platform"));
}

// Mixes two sources: the release facts and the host name come from the fixture, while the kernel
// and architecture come from the running machine, since no uname step is passed in here. Those can
// only be checked loosely.
TEST_F(WithLog, LocalhostOnThisMachine) {
  FixtureFS fs(Fixture("debian12"), LinkRead::Skip);
  auto r = InitSystemInfoForLocalhost(fs);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto& info = **r;
  EXPECT_EQ(info.GetOSName(), "Debian GNU/Linux");
  EXPECT_EQ(info.GetHostname(), "bookworm-host\n");
  EXPECT_EQ(info.GetPlatform(), runningOSName());
#if defined(__linux__)
  EXPECT_EQ(info.GetKernelName(), "Linux");
#endif
  EXPECT_FALSE(info.GetKernelVersion().empty());
  // A check for non-empty text alone would let the initial "unknown" pass.
  EXPECT_NE(info.GetKernelVersion(), "unknown");
  // uname fills fixed-size character arrays that end in a zero byte; none of that padding may get
  // into the string.
  EXPECT_EQ(info.GetCPUArch().find('\0'), std::string::npos);
  EXPECT_FALSE(info.GetCPUArch().empty());
}

}  // namespace
}  // namespace kestrix::systeminfo

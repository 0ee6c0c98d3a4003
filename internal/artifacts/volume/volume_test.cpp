/*
 * Runs a volume artifact against real directory trees in a temporary directory and checks how it
 * treats paths, links, size caps and special files relative to the mount point. Tests that need
 * files write them before Init, because Init already reads the release and environment files;
 * PreProcess comes after it where the file list is wanted. The logger is replaced globally by a
 * capture, so warnings can be asserted as well as results. The config object stays shared with the
 * artifact, which lets tests see what Init wrote to it. The last two tests build their artifact
 * without the fixture.
 */
#include "internal/artifacts/volume/volume.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/artifacts/readcap.h"
#include "internal/logger/logger.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "pkg/sbomclient/types.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts::volume {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using captureLogger = testutil::LogCapture;

// Tests depend on the exact bytes: a read at offset 1 expects "RETT" out of PRETTY_NAME, and
// identification expects the values of NAME, VERSION_ID and ID.
constexpr const char* kDebianRelease =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n";

// GoogleTest builds a new fixture for each test, so the tree, the captured log and the artifact do
// not carry over from one test to the next.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testutil::MakeTempDir("kx-volume-test-");
    log_ = std::make_shared<captureLogger>();
    // Installed before the artifact is built, so that whatever it logs from then on lands in the
    // capture.
    logger::SetLogger(log_);
    registry_ = std::make_shared<analyzers::MockAnalyzerRegistry>();
    art_ = NewArtifactVolume(registry_, NewEventBus());
  }
  void TearDown() override {
    // The logger outlives the fixture, so the capture has to be detached here or later tests would
    // go on logging into it.
    logger::SetLogger(nullptr);
    testutil::RemoveTree(root_);
  }
  // rel must not begin with a slash: joining an absolute path to root_ would drop root_ and write
  // to the host.
  void Write(const std::string& rel, const std::string& content) { testutil::WriteFile(root_ / rel, content); }
  // The target is stored as given and not resolved, so it may be absolute, lead out of the tree or
  // name the link itself.
  void Link(const std::string& target, const std::string& rel) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }
  // Builds a new config for each call and keeps it in cfg_, so a test can inspect or change it
  // after Init. The returned Error is true when it holds a failure, hence ASSERT_FALSE for a
  // successful start.
  Error InitWith(std::string path, std::int64_t readCap = 0) {
    cfg_ = std::make_shared<config::Config>();
    cfg_->PathToInputArtifact = std::move(path);
    cfg_->MaxReadFileBytes = readCap;
    return art_->Init(*Context::Background(), cfg_);
  }
  // A Debian-like tree with links inside it and links that point at the host.
  void DebianTree() {
    Write("usr/lib/os-release", kDebianRelease);
    Link("../usr/lib/os-release", "etc/os-release");
    Link("/usr/lib/os-release", "etc/abs-release");
    // Resolved by the kernel this would be the host's /etc; resolved by the artifact it has to be
    // the etc directory of this tree.
    Link("/etc", "hostetc");
    // Has more ".." steps than the tree is deep, so following it literally would climb above the
    // temporary directory.
    Link("../../../../../../../..", "usr/up");
    // Points at itself, so a resolver ends only if it limits the number of links it follows.
    Link("loop", "loop");
    Write("etc/environment", "PATH=/usr/bin\nLANG=C.UTF-8\n");
    Write("var/lib/dpkg/status", "Package: x\n");
  }

  fs::path root_;
  std::shared_ptr<captureLogger> log_;
  std::shared_ptr<analyzers::MockAnalyzerRegistry> registry_;
  std::shared_ptr<Artifact> art_;
  std::shared_ptr<config::Config> cfg_;
};

// Reads the same release text by way of each kind of link, then checks that links leading to host
// files or into a loop fail. For example, /usr/up climbs to the mount point and stops there, so
// /usr/up/usr/lib/os-release is the volume's own file.
TEST_F(VolumeTest, LinksResolveInsideTheMount) {
  DebianTree();
  ASSERT_FALSE(InitWith(root_));
  struct Case {
    std::string path;
    std::string want;  // empty: must fail
  } cases[] = {
      {"/usr/lib/os-release", kDebianRelease},
      {"/etc/os-release", kDebianRelease},          // relative link
      {"/etc/abs-release", kDebianRelease},         // absolute link, taken from the mount point
      {"/usr/up/usr/lib/os-release", kDebianRelease},  // ".." stops at the mount point
      {"/hostetc/os-release", kDebianRelease},      // "/etc" is the volume's own
      {"/hostetc/hostname", ""},                    // never the host's /etc
      {"/usr/up/etc/passwd", ""},
      {"/loop", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = art_->ReadFile(c.path);
    if (c.want.empty()) {
      // One matcher serves both kinds of failure: a host file is simply absent from the volume,
      // while the loop ends in the link limit.
      EXPECT_THAT(got, ::testing::AnyOf(::kestrix::testutil::ErrorIs(ErrNotExist()), ::kestrix::testutil::HasMessage(::testing::EndsWith(": too many levels of symbolic links"))));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // The matcher above would also accept "not exist" for the loop, so its specific message is
  // pinned here.
  auto loop = art_->ReadFile("/loop");
  EXPECT_THAT(loop.error().Message(), HasSubstr("too many levels of symbolic links"));
}

// Uses a file known to exist on the host but not in the volume. Without that precondition, a "not
// exist" result would not show that the host's directory was left alone.
TEST_F(VolumeTest, HostDirectoryBehindALinkIsNeverReached) {
  DebianTree();
  ASSERT_FALSE(InitWith(root_));
  // The host's /etc has files this volume lacks.
  ASSERT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_THAT(art_->ReadFile("/hostetc/passwd"), ::kestrix::testutil::ErrorIs(ErrNotExist()));
  EXPECT_THAT(art_->Open("/hostetc/passwd"), ::kestrix::testutil::ErrorIs(ErrNotExist()));
  EXPECT_THAT(art_->Stat("/hostetc/passwd"), ::kestrix::testutil::ErrorIs(ErrNotExist()));
  auto dir = art_->ReadDir("/hostetc");
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  std::vector<std::string> names;
  for (const auto& e : *dir) names.push_back(e.Name);
  // These are the entries of the volume's own etc, in name order although DebianTree creates them
  // in another order, so ReadDir has to return them sorted.
  EXPECT_THAT(names, ElementsAre("abs-release", "environment", "os-release"));

  ASSERT_FALSE(art_->PreProcess(*Context::Background()));
  // The prefix covers the link itself too: neither /hostetc nor anything below it may be listed.
  EXPECT_THAT(art_->GetFileList(), Not(Contains(::testing::StartsWith("/hostetc"))));
}

// Stat describes a final link rather than its target, but still resolves links in the directories
// leading to it.
TEST_F(VolumeTest, StatDoesNotFollowTheFinalLink) {
  DebianTree();
  ASSERT_FALSE(InitWith(root_));
  auto link = art_->Stat("/etc/os-release");
  ASSERT_THAT(link, IsOk());
  EXPECT_TRUE(link->Mode & ModeSymlink);
  EXPECT_EQ(link->Name, "os-release");
  // Links before the final element are followed.
  auto viaLink = art_->Stat("/hostetc/environment");
  ASSERT_TRUE(viaLink.ok()) << viaLink.error().Message();
  EXPECT_TRUE(viaLink->IsRegular());
  // The mount point has no final element to look up, so it gets its own check.
  auto rootInfo = art_->Stat("/");
  ASSERT_THAT(rootInfo, IsOk());
  EXPECT_TRUE(rootInfo->IsDir());
}

// A requested path that climbs above the root is an error, unlike ".." inside a link's target,
// which stops at the mount point. The four operations differ only in the verb of the message, and
// each quotes the path as the caller wrote it.
TEST_F(VolumeTest, PathsAboveTheMountAreRefusedByAllFourOperations) {
  DebianTree();
  ASSERT_FALSE(InitWith(root_));
  const std::string p = "/../../etc/passwd";
  auto r = art_->ReadFile(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "refusing to read \"/../../etc/passwd\": path resolves outside the artifact");
  // The sentinel must still be found beneath the message text, since callers can test for it
  // instead of comparing strings.
  EXPECT_TRUE(r.error().Is(ErrPathResolvesOutsideArtifact()));
  auto o = art_->Open(p);
  EXPECT_EQ(o.error().Message(), "refusing to open \"/../../etc/passwd\": path resolves outside the artifact");
  auto d = art_->ReadDir("/..");
  EXPECT_EQ(d.error().Message(), "refusing to read dir \"/..\": path resolves outside the artifact");
  auto s = art_->Stat(p);
  EXPECT_EQ(s.error().Message(), "refusing to stat \"/../../etc/passwd\": path resolves outside the artifact");
  EXPECT_TRUE(s.error().Is(ErrPathResolvesOutsideArtifact()));
}

// Errors from the file system show the full path under root_, where refusals show the path inside
// the volume. The text begins with "stat" even for ReadFile, so a missing file has to be reported
// in that form.
TEST_F(VolumeTest, FileSystemErrorsNameTheHostPath) {
  DebianTree();
  ASSERT_FALSE(InitWith(root_));
  auto missing = art_->ReadFile("/etc/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "stat " + root_.string() + "/etc/missing: no such file or directory");
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  // os-release is a regular file here, so using it as a directory gives a different error from a
  // missing name.
  auto notDir = art_->ReadFile("/usr/lib/os-release/x");
  ASSERT_FALSE(notDir.ok());
  EXPECT_THAT(notDir.error().Message(), HasSubstr("not a directory"));
}

// The read cap is 4 bytes and the file is longer, yet Open succeeds and Stat reports the full
// size: the cap applies to whole-file reads, not to opened files.
TEST_F(VolumeTest, OpenGivesARandomAccessFile) {
  DebianTree();
  ASSERT_FALSE(InitWith(root_, 4));
  auto f = art_->Open("/etc/os-release");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  char buf[5] = {};
  // Asks for 4 bytes from offset 1: "PRETTY" without its first letter begins with "RETT".
  auto n = (*f)->ReadAt(buf, 4, 1);
  ASSERT_THAT(n, IsOk());
  EXPECT_EQ(std::string(buf, *n), "RETT");
  auto info = (*f)->Stat();
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->Size, static_cast<std::int64_t>(std::string(kDebianRelease).size()));
  EXPECT_FALSE((*f)->Close());
}

// The cap is inclusive: with a cap of 4, a 4-byte file is read and a 5-byte file is skipped. A
// skipped file looks like an empty one to the caller, so the log line is what tells them apart.
TEST_F(VolumeTest, ReadCapGivesNoContentAndNoError) {
  Write("exact", "1234");
  Write("big", "12345");
  ASSERT_FALSE(InitWith(root_, 4));
  EXPECT_EQ(*art_->ReadFile("/exact"), "1234");
  auto big = art_->ReadFile("/big");
  ASSERT_THAT(big, IsOk());
  EXPECT_EQ(*big, "");
  EXPECT_THAT(log_->Lines(), Contains(HasSubstr("skipping ReadFile of \"/big\": size 5 bytes exceeds MaxReadFileBytes (4)")));
}

// Without --max-read-file-size a whole read stops at the default cap; the
// option given sets it.
TEST_F(VolumeTest, DefaultReadCapWithoutTheOption) {
  Write("usr/bin/redis-server", "head");
  // Extends the file to one byte over the default cap without writing the data, which keeps the
  // test cheap on disk.
  ASSERT_EQ(::truncate((root_ / "usr/bin/redis-server").c_str(), artifacts::kDefaultReadCapBytes + 1), 0);
  ASSERT_FALSE(InitWith(root_, config::kDefaultMaxReadFileBytes));
  auto big = art_->ReadFile("/usr/bin/redis-server");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big, "");
  EXPECT_THAT(log_->Lines(), Contains(HasSubstr("skipping ReadFile of \"/usr/bin/redis-server\": size " +
                                                std::to_string(artifacts::kDefaultReadCapBytes + 1) +
                                                " bytes exceeds the default read cap (" +
                                                std::to_string(artifacts::kDefaultReadCapBytes) + " bytes)")));
  // Changes the config the artifact already holds, without another Init, so the cap has to be
  // looked up at the time of each read.
  cfg_->MaxReadFileBytes = artifacts::kDefaultReadCapBytes + 1;
  auto given = art_->ReadFile("/usr/bin/redis-server");
  ASSERT_TRUE(given.ok());
  // With the cap equal to the file's size the whole file comes back, including the zero bytes
  // added by truncate.
  EXPECT_EQ(given->size(), static_cast<std::size_t>(artifacts::kDefaultReadCapBytes + 1));
}

// Reading /dev/zero never reaches an end, and Init itself reads these two files, so an unbounded
// read would already hang there. A device has to read as empty content without an error.
TEST_F(VolumeTest, ADeviceAsAReleaseFileIsNotReadWithoutEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  fs::create_directories(root_ / "etc");
  ASSERT_EQ(::mknod((root_ / "etc/os-release").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);  // /dev/zero
  ASSERT_EQ(::mknod((root_ / "etc/environment").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
  ASSERT_FALSE(InitWith(root_));
  EXPECT_EQ(art_->GetPlatform(), "unknown");
  auto got = art_->ReadFile("/etc/os-release");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "");
}

// Files used to identify the system have a bound of their own, 1048576 bytes, separate from the
// cap set in the config.
TEST_F(VolumeTest, AnOversizedReleaseFileIsSkippedWithAWarning) {
  // Sparse: 2 GiB that would be read whole into memory.
  Write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nID=debian\n");
  // 2 << 30 is 2147483648, the size expected in the warning below. The second run cap, 4 << 30, is
  // larger than that, so it cannot be what causes the skip.
  fs::resize_file(root_ / "etc/os-release", std::uintmax_t{2} << 30);
  Write("usr/lib/os-release", "NAME=Fallback\nID=fallback\nVERSION_ID=1\n");
  // With and without a run cap above the identification bound: no option
  // changes that bound, so the line names none.
  for (std::int64_t runCap : {std::int64_t{0}, std::int64_t{4} << 30}) {
    // Lines kept from the first round would satisfy the second round's Contains.
    log_->Clear();
    art_ = NewArtifactVolume(registry_, NewEventBus());
    ASSERT_FALSE(InitWith(root_, runCap));
    EXPECT_THAT(log_->Lines(), Contains("W:skipping ReadFile of \"/etc/os-release\": size 2147483648 bytes exceeds the "
                                        "1048576-byte bound of files read to identify the operating system"));
    EXPECT_THAT(log_->Lines(), Not(Contains(HasSubstr("--max-read-file-size"))));
    // Only rules out the name held in the oversized file; which name is used instead is left open.
    EXPECT_NE(art_->GetOSName(), "Debian GNU/Linux");
  }
}

// Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
// open would hang the test.
TEST_F(VolumeTest, NamedPipeDoesNotBlockAReader) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  ASSERT_FALSE(InitWith(root_));
  auto got = art_->ReadFile("/pipe");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "");
}

// The path "sub/../" with its trailing slash has to be reduced to the root, and the cleaned form
// is written back into the caller's config. Environment entries keep the order they have in the
// file.
TEST_F(VolumeTest, InitCleansThePathIdentifiesAndReadsTheEnvironment) {
  DebianTree();
  fs::create_directories(root_ / "sub");
  ASSERT_FALSE(InitWith(root_.string() + "/sub/../"));
  EXPECT_EQ(cfg_->PathToInputArtifact, root_.string());
  EXPECT_EQ(art_->GetOSName(), "Debian GNU/Linux");
  EXPECT_EQ(art_->GetOSVersion(), "12");
  EXPECT_EQ(art_->GetOSID(), "debian");
  EXPECT_EQ(art_->GetPlatform(), "linux");
  EXPECT_EQ(art_->GetKernelName(), "unknown");
  EXPECT_THAT(art_->GetEnvVars(),
              ElementsAre(EnvVars{"PATH", "/usr/bin"}, EnvVars{"LANG", "C.UTF-8"}));
}

// Neither a missing environment file nor an unidentified system makes Init fail: both are logged,
// at the levels shown by the W and E prefixes, and the getters fall back to "unknown" or an empty
// list.
TEST_F(VolumeTest, EmptyTreeIsUnknownAndHasNoEnvironment) {
  ASSERT_FALSE(InitWith(root_));
  EXPECT_EQ(art_->GetOSName(), "unknown");
  EXPECT_EQ(art_->GetOSVersion(), "unknown");
  EXPECT_TRUE(art_->GetEnvVars().empty());
  EXPECT_THAT(log_->Lines(), Contains("W:failed to get environment variables from /etc/environment"));
  EXPECT_THAT(log_->Lines(), Contains("E:unable to identify operating system on the volume. The volume scan only "
                                    "support Linux/Windows/FreeBSD volumes"));
}

// A setup error from the registry must reach the caller as a typed error with the original text as
// its message. As gives a null pointer when no such type is found, so that is checked before the
// fields are read.
TEST_F(VolumeTest, ScannerSetupFailureIsInvalidClientConfig) {
  registry_->SetupErr = Error::New("unknown scanner");
  Error err = InitWith(root_);
  ASSERT_TRUE(err);
  auto* ke = err.As<sbomclient::KestrixError>();
  ASSERT_NE(ke, nullptr);
  EXPECT_EQ(ke->ErrorType, "InvalidClientConfig");
  EXPECT_EQ(ke->ErrorMsg, "unknown scanner");
}

TEST_F(VolumeTest, WalkListsTargetPathsWithExclusionsAndSuffixes) {
  DebianTree();
  Write("var/cache/x.bin", "x");
  Write("opt/app/notes.bak", "x");
  Write("opt/app/keep.txt", "x");
  cfg_ = std::make_shared<config::Config>();
  // The trailing slash checks that listed paths still begin with exactly one slash.
  cfg_->PathToInputArtifact = root_.string() + "/";
  // Excludes the directory itself as well as its contents, so /var/cache is missing from the
  // expected list along with x.bin.
  cfg_->SkippedFiles = {"/var/cache"};
  cfg_->ExcludeSuffixes = {".bak"};
  ASSERT_FALSE(art_->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(art_->PreProcess(*Context::Background()));
  const auto& list = art_->GetFileList();
  std::vector<std::string> files(list.begin(), list.end());
  // Sorted because the order of the walk is not part of what is tested.
  std::sort(files.begin(), files.end());
  // Directories are listed along with files, but the tree's links are not: /etc/os-release,
  // /hostetc, /usr/up and /loop are all absent.
  EXPECT_THAT(files, ElementsAre("/", "/etc", "/etc/environment", "/opt", "/opt/app", "/opt/app/keep.txt", "/usr",
                                 "/usr/lib", "/usr/lib/os-release", "/var", "/var/lib", "/var/lib/dpkg",
                                 "/var/lib/dpkg/status"));
  // Every listed path is readable through the artifact's own operations.
  for (const auto& f : files) EXPECT_TRUE(art_->Stat(f).ok()) << f;
}

TEST_F(VolumeTest, ATargetThatCannotBeReadFailsTheScan) {
  // Else an empty tree would be reported as success; "" would clean to ".".
  const std::string file = (root_ / "file").string();
  std::ofstream(file) << "x";
  struct Case {
    std::string path, cause;
  } cases[] = {{(root_ / "nope").string(), "stat " + (root_ / "nope").string() + ": no such file or directory"},
               {"", "expected target directory but have empty string"}};
  for (const auto& c : cases) {
    auto err = InitWith(c.path);
    ASSERT_TRUE(err) << c.path;
    // Both causes, a missing directory and an empty path, come back from Init itself under the
    // same traversal prefix.
    EXPECT_EQ(err.Message(), "[ArtifactTraversalFailed]: failed to traverse mounted volume: " + c.cause);
  }
}

// The target may itself be a link, and the scan enters it, but links met during the walk are not
// entered. Otherwise /linked-usr would list the contents of /usr a second time.
TEST_F(VolumeTest, ATargetGivenAsALinkIsFollowedLinksBelowItAreNot) {
  DebianTree();
  fs::create_directories(root_ / "usr/bin");
  std::ofstream(root_ / "usr/bin/tool") << "x";
  fs::create_directory_symlink("usr", root_ / "linked-usr");
  const auto link = root_.parent_path() / (root_.filename().string() + "-link");
  fs::create_directory_symlink(root_, link);
  // The two spellings can behave differently: a trailing slash makes the system follow the link,
  // while without it an lstat sees the link itself.
  for (const std::string& p : {link.string(), link.string() + "/"}) {
    ASSERT_FALSE(InitWith(p)) << p;
    EXPECT_EQ(art_->GetOSName(), "Debian GNU/Linux") << p;
    ASSERT_FALSE(art_->PreProcess(*Context::Background())) << p;
    const auto& files = art_->GetFileList();
    EXPECT_THAT(files, Contains("/usr/bin/tool")) << p;
    EXPECT_THAT(files, ::testing::Not(Contains("/linked-usr/bin/tool"))) << p;
  }
  // The link sits beside root_, not inside it, so TearDown would leave it behind.
  fs::remove(link);
}

// Normalizing drops a drive letter with its colon and turns backslashes into slashes, but adds no
// leading slash: "x\y" becomes "x/y".
TEST(VolumePathsTest, Conversions) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:\\pagefile.sys", "/pagefile.sys"},
      {"d:\\Windows\\Temp", "/Windows/Temp"},
      {"/already/slash", "/already/slash"},
      {"x\\y", "x/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizePathForVolume(c.in), c.want) << c.in;

  auto art = NewArtifactVolume(std::make_shared<analyzers::MockAnalyzerRegistry>(), NewEventBus());
  auto cfg = std::make_shared<config::Config>();
  const std::string root = "/tmp";  // the target must exist
  cfg->PathToInputArtifact = root;
  ASSERT_FALSE(art->Init(*Context::Background(), cfg));
  // The two conversions are inverses below the root, and the root itself maps to "/" rather than
  // to an empty string.
  EXPECT_EQ(art->toVolumePath(root), "/");
  EXPECT_EQ(art->toVolumePath(root + "/etc/os-release"), "/etc/os-release");
  EXPECT_EQ(art->toFullPath("/etc/x").first, root + "/etc/x");
  // The second member of the result tells whether the path stays inside the volume, and "/../x"
  // does not.
  EXPECT_FALSE(art->toFullPath("/../x").second);
}

// An artifact that was never initialized must survive Exit and its getters. The platform is then
// empty rather than "unknown", and even an ordinary path is refused as outside the artifact.
TEST(VolumeBeforeInitTest, ExitAndGettersWork) {
  auto art = NewArtifactVolume(std::make_shared<analyzers::MockAnalyzerRegistry>(), NewEventBus());
  art->Exit();
  EXPECT_EQ(art->GetPlatform(), "");
  EXPECT_EQ(art->GetConfig(), nullptr);
  EXPECT_THAT(art->ReadFile("/etc/os-release"), ::kestrix::testutil::ErrorIs(ErrPathResolvesOutsideArtifact()));
}

}  // namespace
}  // namespace kestrix::artifacts::volume

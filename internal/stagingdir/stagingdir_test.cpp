/*
 * Exercises the staging directory through its public functions, then looks at the real disk for
 * the outcome. The staging root is shared by the whole process, so the one test that needs a
 * process with nothing staged stands before the fixture. The fixture gives its tests a temporary
 * HOME, a fresh staging root below it and a recording logger. Tests stage content by staging path
 * and join root_ with that same path to check bytes, modes, blocks or links.
 */
#include "internal/stagingdir/stagingdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::stagingdir {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using testutil::LogCapture;
using testutil::Slurp;

// Runs first: nothing staged yet in this process.
TEST(StagingdirFresh, DeleteWithoutStagingDirectorySucceeds) {
  // The recorder goes in before the delete because the two log lines are what is checked. The
  // second ends right after the colon and space, as there is no staging root to name yet.
  auto rec = std::make_shared<LogCapture>();
  logger::SetLogger(rec);
  EXPECT_FALSE(DeleteStagingDirectory());
  EXPECT_THAT(rec->Lines(), ElementsAre("I:deleting staging directory; please wait", "I:deleted staging directory: "));
  // Writes before a staging directory exists go nowhere.
  std::istringstream in("abc");
  EXPECT_FALSE(WriteToStagingDirectory("/x", in, 3, 0644));
  logger::SetLogger(nullptr);
}

// Keeps what TearDown needs to undo SetUp. cwd_ is read while the fixture is constructed, before a
// test body can change the working directory.
class StagingdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::SetLogger(rec_);
    home_ = testutil::MakeTempDir("kx-staging-");
    ASSERT_FALSE(home_.empty());
    const char* old = std::getenv("HOME");
    // getenv points into the environment, so the value is copied before HOME is replaced on the
    // next line.
    oldHome_ = old ? old : "";
    ::setenv("HOME", home_.c_str(), 1);
    // Init makes a new root for each fixture test, so root_ is read only after it; a root from an
    // earlier test names a directory that is already removed.
    ASSERT_FALSE(InitStagingDirectory());
    root_ = GetStagingRoot();
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    // Leave the temporary home before removing it, since a test may have made a directory inside
    // it the working directory.
    fs::current_path(cwd_);
    testutil::RemoveTree(home_);
    logger::SetLogger(nullptr);
  }
  Error Write(const std::string& path, const std::string& data, FileMode mode = 0644) {
    std::istringstream in(data);
    // Announces exactly the length of data, so the stream can't end early; the test of a short
    // stream builds its own call.
    return WriteToStagingDirectory(path, in, static_cast<std::int64_t>(data.size()), mode);
  }

  std::shared_ptr<LogCapture> rec_ = std::make_shared<LogCapture>();
  fs::path cwd_ = fs::current_path();
  std::string home_, oldHome_, root_;
};

TEST_F(StagingdirTest, InitMakesPrivateDirectoriesAndCleansUpTheProbe) {
  EXPECT_THAT(root_, StartsWith(home_ + "/.quillan-kestrix/artifact-cache"));
  EXPECT_THAT(fs::path(root_).filename().string(), MatchesRegex("artifact-cache[0-9]+"));
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home_ + "/.quillan-kestrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(root_));
  EXPECT_THAT(rec_->Lines(), Contains("D:creating staging directory: " + root_));
  EXPECT_THAT(rec_->Lines(), Contains("I:created temporary staging directory: " + root_));
}

TEST_F(StagingdirTest, InitFallsBackToWorkingDirectoryWithoutHome) {
  fs::create_directory(home_ + "/cwd");
  fs::current_path(home_ + "/cwd");
  ::unsetenv("HOME");
  // SetUp has already initialised once under HOME. This second call replaces the root, so the test
  // asks for it again instead of using root_.
  ASSERT_FALSE(InitStagingDirectory());
  EXPECT_THAT(GetStagingRoot(), StartsWith(home_ + "/cwd/.quillan-kestrix/artifact-cache"));
  EXPECT_THAT(rec_->Lines(),
              Contains("E:unable to get current user home directory; falling back to current working directory"));
}

TEST_F(StagingdirTest, ZeroRunsBecomeHoles) {
  ASSERT_FALSE(Write("/var/lib/zeros", std::string(100000, '\0')));
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/var/lib/zeros").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  // st_blocks counts units of 512 bytes. Written densely, 100000 bytes would need at least 196 of
  // them; the limit of 8192 bytes allows 16.
  EXPECT_LE(st.st_blocks * 512, 8192) << "blocks: " << st.st_blocks;

  // Data, a hole, data, then five zeros at the very end, 110009 bytes in all. The trailing zeros
  // check that the file still gets its full length when nothing but zeros follows the last data.
  std::string mixed = std::string(40000, 'a') + std::string(70000, '\0') + "tail" + std::string(5, '\0');
  ASSERT_FALSE(Write("/mixed", mixed));
  EXPECT_EQ(Slurp(root_ + "/mixed"), mixed);
  ASSERT_FALSE(Write("/empty", ""));
  EXPECT_EQ(fs::file_size(root_ + "/empty"), 0u);
}

TEST_F(StagingdirTest, ShortStreamFailsWithEndOfStream) {
  std::istringstream in("abc");
  // Announces 10 bytes where the stream holds 3.
  Error e = WriteToStagingDirectory("/short", in, 10, 0644);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(ErrEOF()));
  EXPECT_EQ(e.Message(), "EOF");
}

TEST_F(StagingdirTest, UnsafePathsWriteNothingAndSucceed) {
  // In turn: a relative climb, a climb from inside, a path still absolute after one slash is
  // dropped, the root's parent, and an empty path.
  for (const char* p : {"../x", "/a/../x", "//x", "/..", ""}) {
    EXPECT_FALSE(Write(p, "data")) << p;
  }
  EXPECT_FALSE(fs::exists(home_ + "/.quillan-kestrix/x"));
  EXPECT_FALSE(fs::exists(root_ + "/x"));
  // Dots inside a name are an ordinary name.
  ASSERT_FALSE(Write("/a..b", "data"));
  EXPECT_EQ(Slurp(root_ + "/a..b"), "data");
}

TEST_F(StagingdirTest, ModeKeepsOnlyPermissionBits) {
  // Special bits can arrive in two forms, as the Mode flags or as raw octal bits in 07755. Both
  // must end up as plain 0755.
  ASSERT_FALSE(Write("/usr/bin/su", "x", 0755 | ModeSetuid | ModeSetgid | ModeSticky));
  ASSERT_FALSE(Write("/usr/bin/raw", "x", 07755));
  for (const char* p : {"/usr/bin/su", "/usr/bin/raw"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ + p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  // The directories made on the way to a file are private whatever the mode of the file.
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/usr/bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StagingdirTest, ModesHoldUnderTheCreationMaskAndOnRewrites) {
  // With mask 027 a plain create would turn 0666 into 0640 and 0644 into 0640, so the exact modes
  // below hold only if they are set apart from the create. The second row is shorter than the
  // first, so bytes left from the first version would show.
  mode_t old = ::umask(027);
  struct Case {
    const char* path;
    std::string data;
    FileMode mode;
  } cases[] = {
      {"/etc/open", "first version, longer", 0666},  // more than the mask lets through
      {"/etc/open", "second", 0750},                 // an existing file: emptied, its mode set
      {"/new/deep/dir/file", "made with its directories", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.data);
    ASSERT_FALSE(Write(c.path, c.data, c.mode));
    struct stat st {};
    ASSERT_EQ(::stat((root_ + c.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(testutil::Slurp(root_ + c.path), c.data);
  }
  ::umask(old);
}

TEST_F(StagingdirTest, ReadsStayInside) {
  ASSERT_FALSE(Write("/etc/passwd", "root:x:0:0"));
  auto bad = ReadFromStagingDirectory("/../../etc/passwd");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(ErrOutsideStagingDirectory()));
  EXPECT_EQ(bad.error().Message(), "path resolves outside the staging directory: /../../etc/passwd");
  // A ".." that stays inside is resolved on the text alone: /a was never staged, yet the path
  // reads /etc/passwd.
  auto good = ReadFromStagingDirectory("/a/../etc/passwd");
  ASSERT_THAT(good, IsOk());
  EXPECT_EQ(good.value(), "root:x:0:0");
  EXPECT_TRUE(Lstat("/../x").error().Is(ErrOutsideStagingDirectory()));
  EXPECT_TRUE(ReadDir("/../x").error().Is(ErrOutsideStagingDirectory()));
  EXPECT_TRUE(Open("../../x").error().Is(ErrOutsideStagingDirectory()));

  auto f = Open("/etc/passwd");
  ASSERT_THAT(f, IsOk());
  char buf[4];
  // The content is 10 bytes long, so a read of 4 at offset 7 finds only the last 3, and that is no
  // error.
  ASSERT_EQ((*f)->ReadAt(buf, 4, 7).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "0:0");
  EXPECT_EQ((*f)->Stat()->Size, 10);
}

TEST_F(StagingdirTest, ReadDirSortedAndLstat) {
  ASSERT_FALSE(Write("/d/b", "1"));
  ASSERT_FALSE(Write("/d/a", "1"));
  // Staging /d/c/x creates the directory c, which is the entry at index 2 below; the link l sorts
  // last, at index 3.
  ASSERT_FALSE(Write("/d/c/x", "1"));
  ASSERT_FALSE(CreateSymbolicLink("/d/l", "a"));
  auto entries = ReadDir("/d");
  ASSERT_THAT(entries, IsOk());
  std::vector<std::string> names;
  for (const auto& e : entries.value()) names.push_back(e.Name);
  EXPECT_THAT(names, ElementsAre("a", "b", "c", "l"));
  EXPECT_TRUE(entries.value()[2].IsDir());
  EXPECT_TRUE(entries.value()[3].Type & ModeSymlink);
  auto fi = Lstat("/d/l");
  ASSERT_THAT(fi, IsOk());
  EXPECT_TRUE(fi->Mode & ModeSymlink);
}

TEST_F(StagingdirTest, SymbolicLinksPointInsideTheStagedTree) {
  ASSERT_FALSE(Write("/usr/bin/python3", "#!"));
  ASSERT_FALSE(Write("/etc/os-release", "ID=x"));
  ASSERT_FALSE(CreateSymbolicLink("/usr/bin/python", "python3"));
  // Two ".." elements already reach the root from /usr/bin. The other two must stop there, as they
  // would in a real root directory, so the link ends at /etc of the staged tree.
  ASSERT_FALSE(CreateSymbolicLink("/usr/bin/etc", "../../../../etc"));
  ASSERT_FALSE(CreateSymbolicLink("/abs", "/etc/os-release"));
  EXPECT_EQ(fs::read_symlink(root_ + "/usr/bin/python").string(), root_ + "/usr/bin/python3");
  EXPECT_EQ(fs::read_symlink(root_ + "/usr/bin/etc").string(), root_ + "/etc");
  EXPECT_EQ(EvalSymlinks("/usr/bin/python").value(), "/usr/bin/python3");
  EXPECT_EQ(EvalSymlinks("/usr/bin/etc/os-release").value(), "/etc/os-release");
  EXPECT_EQ(EvalSymlinks("/abs").value(), "/etc/os-release");
  EXPECT_EQ(EvalSymlinks("/").value(), "/");
  // A staged link is read as empty content.
  auto r = ReadFromStagingDirectory("/usr/bin/python");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value(), "");

  // Made behind the module's back, because CreateSymbolicLink would have pointed the link into the
  // root. This one leads to the host's /etc.
  fs::create_symlink("/etc", root_ + "/escape");
  auto e = EvalSymlinks("/escape");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Message(), "symlink: /escape points to outside of staging directory: /etc");
  EXPECT_THAT(EvalSymlinks("/missing"), ::kestrix::testutil::ErrorIs(ErrNotExist()));
}

TEST_F(StagingdirTest, EvalSymlinksUnderALinkedHome) {
  // The staging root now runs through a link, while host resolution gives paths under the real
  // home. The result must still come back as a staging path.
  fs::path linked = home_ + "-linked";
  fs::create_directory_symlink(home_, linked);
  ::setenv("HOME", linked.c_str(), 1);
  ASSERT_FALSE(InitStagingDirectory());
  ASSERT_FALSE(Write("/bin/sh", "x"));
  ASSERT_FALSE(CreateSymbolicLink("/bin/bash", "sh"));
  EXPECT_EQ(EvalSymlinks("/bin/bash").value(), "/bin/sh");
  // The link lies beside home_, not in it, so TearDown would not remove it.
  fs::remove(linked);
}

TEST_F(StagingdirTest, LinkCreation) {
  ASSERT_FALSE(Write("/f", "first"));
  ASSERT_FALSE(Write("/g", "second"));
  // Something already there: unchanged, success.
  ASSERT_FALSE(CreateSymbolicLink("/g", "f"));
  ASSERT_FALSE(CreateHardLink("/g", "/f"));
  EXPECT_EQ(Slurp(root_ + "/g"), "second");
  EXPECT_THAT(rec_->Lines(), Contains("D:file already exists at link destination: " + root_ + "/g, skipping"));

  ASSERT_FALSE(CreateHardLink("/sub/h", "/f"));
  // Equivalent means the same file on disk, which a copy with equal content would not be. The
  // directory /sub did not exist before the call.
  EXPECT_TRUE(fs::equivalent(root_ + "/sub/h", root_ + "/f"));

  // The message names the link by its staging path but the missing target by its path on disk.
  Error missing = CreateHardLink("/h2", "/not-staged");
  ASSERT_TRUE(missing);
  EXPECT_THAT(missing.Message(), StartsWith("failed to create hard link /h2: lstat " + root_ + "/not-staged"));
  EXPECT_TRUE(missing.Is(ErrNotExist()));

  Error outsideTarget = CreateHardLink("/h3", "/../../../etc/passwd");
  EXPECT_THAT(outsideTarget, ::kestrix::testutil::ErrorIs(ErrOutsideStagingDirectory()));
  Error outsideLink = CreateSymbolicLink("/../../evil", "/f");
  ASSERT_TRUE(outsideLink);
  EXPECT_THAT(outsideLink.Message(), HasSubstr("points to outside of staging dir"));
  // Two levels above the root is home_, so this is where the refused link would have landed.
  EXPECT_FALSE(fs::exists(home_ + "/evil"));
}

TEST_F(StagingdirTest, SparseWriterRefusesMoreThanAnnounced) {
  // The descriptor is invalid on purpose: 5 bytes against an announced 4 must be refused before
  // anything is written, or the error would be a different one.
  sparseFileWriter w(-1, 4);
  auto r = w.Write("12345", 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "actual input data size exceeds given input data size");
}

TEST_F(StagingdirTest, DeleteRemovesEverything) {
  ASSERT_FALSE(Write("/a/b/c", "x"));
  ASSERT_FALSE(DeleteStagingDirectory());
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_THAT(rec_->Lines(), Contains("I:deleted staging directory: " + root_));
}

TEST_F(StagingdirTest, LateWritesAndLinksDoNotBringTheDeletedDirectoryBack) {
  // An unpacking task may still be running when an interruption deletes the directory.
  ASSERT_FALSE(Write("/a", "x"));
  ASSERT_FALSE(DeleteStagingDirectory());
  // Neither call may recreate the root while making parent directories, so both must fail with the
  // deleted error instead of succeeding quietly.
  EXPECT_TRUE(Write("/b/c", "y").Is(ErrStagingDirectoryDeleted()));
  EXPECT_TRUE(CreateSymbolicLink("/l", "/a").Is(ErrStagingDirectoryDeleted()));
  EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace kestrix::stagingdir

/*
 * Runs the walker on a small real tree and compares the returned paths and the captured log lines.
 * The fixture rebuilds the tree for each test and offers Walk, which creates a walker and unpacks
 * its result, and R, which turns names into full paths. Some tests change process-wide state,
 * namely the working directory, the descriptor limit or the user, and each such change is undone
 * or confined to a child process. The last tests need no tree and cover construction, error
 * classification and path helpers.
 */
#include "internal/dirwalk/dirwalk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::dirwalk {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

using testutil::LogCapture;

class DirwalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::SetLogger(rec_);
    tmp_ = testutil::MakeTempDir("kx-dirwalk-");
    ASSERT_FALSE(tmp_.empty());
    r_ = tmp_ + "/r";
    // r/           a/f   f   x.bak   skip/x   link->a   flink->f   fifo
    File("a/f");
    File("f");
    File("x.bak");
    File("skip/x");
    fs::create_directory_symlink(r_ + "/a", r_ + "/link");
    fs::create_symlink(r_ + "/f", r_ + "/flink");
    ASSERT_EQ(::mkfifo((r_ + "/fifo").c_str(), 0600), 0);
  }
  void TearDown() override {
    // Tests may have moved into the tree, so the working directory is restored before the tree is
    // removed.
    fs::current_path(cwd_);
    testutil::RemoveTree(tmp_);
    logger::SetLogger(nullptr);
  }
  void File(const std::string& rel, std::size_t size = 1) {
    testutil::WriteFile(r_ + "/" + rel, std::string(size, 'x'));
  }
  // Failures are reported as non-fatal and give an empty list, so a test that expects an empty
  // result still fails when the walk returned an error.
  std::vector<std::string> Walk(std::vector<std::string> roots, int depth = 0, std::vector<std::string> skip = {},
                                std::int64_t maxSize = 0, std::vector<std::string> suffixes = {}, bool debug = false) {
    auto w = NewDirWalker(std::move(roots), depth, skip, maxSize, std::move(suffixes), debug);
    EXPECT_THAT(w, IsOk());
    if (!w.ok()) return {};
    auto got = (*w)->Walk();
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? std::vector<std::string>(got->begin(), got->end()) : std::vector<std::string>{};
  }
  std::vector<std::string> R(std::initializer_list<const char*> rels) {
    std::vector<std::string> out;
    // An empty name stands for the root itself, which would otherwise get a trailing slash.
    for (const char* p : rels) out.push_back(*p ? r_ + "/" + p : r_);
    return out;
  }

  std::shared_ptr<LogCapture> rec_ = std::make_shared<LogCapture>();
  // Taken when the fixture is constructed, before a test can change directory.
  fs::path cwd_ = fs::current_path();
  std::string tmp_, r_;
};

TEST_F(DirwalkTest, ListsDirectoriesAndRegularFilesOnly) {
  EXPECT_THAT(Walk({r_}), UnorderedElementsAreArray(R({"", "a", "a/f", "f", "x.bak", "skip", "skip/x"})));
}

TEST_F(DirwalkTest, WalkOrderIsDepthFirstByName) {
  File("b/z");
  File("a-b");
  // Comparing whole paths would put "a-b" before "a/f", because '-' sorts before '/'. The walk
  // finishes "a" before it turns to "a-b".
  EXPECT_EQ(Walk({r_}), R({"", "a", "a/f", "a-b", "b", "b/z", "f", "skip", "skip/x", "x.bak"}));
}

TEST_F(DirwalkTest, DepthLimit) {
  struct Case { int depth; std::vector<std::string> want; };
  for (const auto& c : std::vector<Case>{
           {1, R({"", "a", "f", "x.bak", "skip"})},
           {0, R({"", "a", "a/f", "f", "x.bak", "skip", "skip/x"})},
           {-1, R({"", "a", "a/f", "f", "x.bak", "skip", "skip/x"})},
           {-2, {}},
       }) {
    EXPECT_THAT(Walk({r_}, c.depth), UnorderedElementsAreArray(c.want)) << c.depth;
  }
}

TEST_F(DirwalkTest, SystemRootChildrenCountLikeOtherRootsChildren) {
  // The suffix "tmp" keeps the walk from listing "/tmp", while "/" itself is not tested against
  // suffixes. Limit 1 means that no reported path has more than one slash.
  auto got = Walk({"/"}, 1, {}, 0, {"tmp"});
  EXPECT_THAT(got, Contains("/"));
  EXPECT_THAT(got, Contains("/etc"));
  EXPECT_THAT(got, Not(Contains("/tmp")));  // excluded suffix applies to "/"'s children
  for (const auto& p : got) EXPECT_LE(std::count(p.begin(), p.end(), '/'), 1) << p;
}

TEST_F(DirwalkTest, ExclusionsInEveryForm) {
  // All four spellings normalise to the same path, and the blank exclusion is dropped instead of
  // matching something.
  for (const std::string& skip : {r_ + "/skip", r_ + "/skip/", tmp_ + "//r//skip", r_ + "/./skip"}) {
    EXPECT_THAT(Walk({r_}, 0, {skip, "  "}), UnorderedElementsAreArray(R({"", "a", "a/f", "f", "x.bak"}))) << skip;
  }
  EXPECT_THAT(rec_->Lines(), Contains("I:skipping excluded path: \"" + r_ + "/skip\""));
  // An excluded ancestor above the root excludes the root.
  EXPECT_THAT(Walk({r_ + "/a"}, 0, {r_}), IsEmpty());
}

TEST_F(DirwalkTest, RelativeRootMatchesOnlyRelativeExclusions) {
  fs::current_path(tmp_);
  // Paths are tested in their reported form, so the absolute exclusion does not match "r/skip". In
  // the next case "./r/" is cleaned to "r" and the relative exclusion does.
  EXPECT_THAT(Walk({"r"}, 0, {r_ + "/skip"}), UnorderedElementsAre("r", "r/a", "r/a/f", "r/f", "r/x.bak", "r/skip", "r/skip/x"));
  EXPECT_THAT(Walk({"./r/"}, 0, {"r/skip"}), UnorderedElementsAre("r", "r/a", "r/a/f", "r/f", "r/x.bak"));
  fs::current_path(r_);
  EXPECT_THAT(Walk({"."}, 1), UnorderedElementsAre(".", "a", "f", "x.bak", "skip"));
}

TEST_F(DirwalkTest, BackslashNamesAreTestedInNormalisedForm) {
  File("back\\slash");
  File("q\\z");
  File("keep\\me");
  // The file "back\slash" normalises to a path equal to the first exclusion. "q\z" becomes "q/z",
  // whose parent "q" is the second one, although no directory "q" exists.
  auto got = Walk({r_}, 1, {r_ + "/back/slash", r_ + "/q"});
  EXPECT_THAT(got, Contains(r_ + "/keep\\me"));
  EXPECT_THAT(got, Not(Contains(r_ + "/back\\slash")));
  EXPECT_THAT(got, Not(Contains(r_ + "/q\\z")));
}

TEST_F(DirwalkTest, ExcludedSuffixes) {
  EXPECT_THAT(Walk({r_}, 0, {}, 0, {".nope", ".bak"}), Not(Contains(r_ + "/x.bak")));
  // An empty suffix ends every path below the root.
  EXPECT_THAT(Walk({r_}, 0, {}, 0, {""}), UnorderedElementsAre(r_));
}

TEST_F(DirwalkTest, FileSizeLimitIsInclusive) {
  File("big", 100);
  File("bigger", 101);
  // The limit is 100 bytes: a file of exactly 100 is listed and one of 101 is skipped with a
  // warning.
  auto got = Walk({r_}, 1, {}, 100);
  EXPECT_THAT(got, Contains(r_ + "/big"));
  EXPECT_THAT(got, Not(Contains(r_ + "/bigger")));
  EXPECT_THAT(rec_->Lines(),
              Contains("W:Skipping large file \"" + r_ + "/bigger\" - size: 101 bytes (max: 100 bytes)"));
}

TEST_F(DirwalkTest, DeeperRootWalkedFirstWithItsOwnBudget) {
  File("sub/deep/x");
  File("sub/deep/y/z/w");
  // Measured from r_, "sub/deep/y" is at depth 3 and beyond the limit; it is found only because
  // "sub/deep" is walked first as its own root. There "y/z" is at depth 2 and "y/z/w" at 3, so the
  // last is missing.
  auto got = Walk({r_, r_ + "/sub/deep"}, 2);
  std::vector<std::string> want = R({"", "a", "a/f", "f", "x.bak", "skip", "skip/x", "sub", "sub/deep", "sub/deep/x",
                                     "sub/deep/y", "sub/deep/y/z"});
  EXPECT_THAT(got, UnorderedElementsAreArray(want));
}

TEST_F(DirwalkTest, OnePathPerAbsolutePathAcrossRootForms) {
  fs::current_path(tmp_);
  // Visited directories are remembered by reported form, so the second root is not recognised as a
  // repeat and is walked too. The merge by absolute path then leaves one entry each.
  auto got = Walk({r_ + "/a", "r/a"});
  // Equal depth: both walked, the later visit gives the reported form.
  EXPECT_THAT(got, UnorderedElementsAre("r/a", "r/a/f"));
  EXPECT_THAT(Walk({"r/a", r_ + "/a/"}), UnorderedElementsAre(r_ + "/a", r_ + "/a/f"));
}

TEST_F(DirwalkTest, FileAndLinkRootsAreListedAsGiven) {
  File("big", 50);
  EXPECT_THAT(Walk({r_ + "/link"}), UnorderedElementsAre(r_ + "/link"));
  // The file has 50 bytes against a limit of 10 and also ends in an excluded suffix, yet it is
  // listed: neither rule applies to a file given as root. Exclusions do apply, as the case with r_
  // excluded shows.
  EXPECT_THAT(Walk({r_ + "/big"}, 0, {}, 10, {"big"}), UnorderedElementsAre(r_ + "/big"));
  EXPECT_THAT(Walk({r_ + "/fifo"}), UnorderedElementsAre(r_ + "/fifo"));
  EXPECT_THAT(Walk({r_ + "/big"}, 0, {r_}), IsEmpty());
  EXPECT_THAT(Walk({r_ + "/missing"}), IsEmpty());
}

TEST_F(DirwalkTest, UnreadableDirectoryIsListedButNotEntered) {
  File("locked/secret");
  fs::permissions(r_ + "/locked", fs::perms::none);
  // Returns a bool instead of using expectations, because in the forked child only the exit status
  // reaches the parent.
  auto check = [&] {
    auto got = Walk({r_}, 0, {}, 0, {}, true);
    return std::find(got.begin(), got.end(), r_ + "/locked") != got.end() &&
           std::find(got.begin(), got.end(), r_ + "/locked/secret") == got.end() &&
           rec_->Has("D:dirwalk failed to access path=\"" + r_ + "/locked\": open " + r_ +
                     "/locked: permission denied") &&
           // Without the path flag too: one warning counts what was skipped.
           [&] {
             // Cleared so that the warning count covers the second walk alone.
             rec_->Clear();
             Walk({r_});
             return rec_->Warnings().size() == 1 &&
                    rec_->Has("W:skipped 1 unreadable entries during the walk (their paths are logged at debug level)");
           }();
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // Root reads every directory: run the walk as an unprivileged user.
  fs::permissions(tmp_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, since after setuid the process would no longer have the right to
    // do it. Status 2 is kept apart from a failed check (1) so that the parent can skip the test.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root privileges to test an unreadable directory";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DirwalkTest, DebugLinesOnlyWithTheFlag) {
  // Without the flag a clean walk leaves a single debug line, whatever the number of entries.
  Walk({r_}, 0);
  EXPECT_THAT(rec_->Lines(), UnorderedElementsAre("D:dirwalk preparing to walk 1 root path(s)"));
  rec_->Clear();
  Walk({r_}, 0, {}, 0, {}, true);
  EXPECT_THAT(rec_->Lines(), Contains("D:dirwalk visiting file path=\"" + r_ + "/a/f\""));
  EXPECT_THAT(rec_->Lines(), Contains("D:dirwalk starting traversal: root=\"" + r_ + "\" baseline_depth=" +
                                    std::to_string(getDepthOfFilepath(r_))));
}

TEST_F(DirwalkTest, OtherErrorsEndTheWalk) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer runtimes need free descriptors; this test leaves none";
#endif
  File("d1/d2/f");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free descriptor number. All numbers below it are in use, so a limit
  // equal to it makes the next open fail with EMFILE, while lstat on the root still works.
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(probe);  // no descriptor left
  auto w = NewDirWalker({r_}, 0, {}, 0, {});
  ASSERT_THAT(w, IsOk());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The limit is restored straight after the walk and before any assertion, so that a failure
  // cannot leave the process without descriptors.
  auto got = (*w)->Walk();
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Message(), HasSubstr("too many open files"));
}

TEST(DirwalkNew, NeedsARoot) {
  auto w = NewDirWalker({}, 0, {}, 0, {});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().Message(), "expected target directory but have empty string");
  EXPECT_THAT(NewDirWalker({""}, 0, {}, 0, {}), ::kestrix::testutil::HasMessage("expected target directory but have empty string"));
}

TEST(DirwalkErrors, RecoverableTable) {
  for (int e : {EIO, ENOTDIR, ENOENT, ELOOP, ENAMETOOLONG, ESTALE, EACCES, EINVAL, EBUSY, EPERM, EISDIR, ETXTBSY}) {
    Error err = NewPathErrno("open", "/x", e);
    EXPECT_TRUE(isRecoverableFilesystemError(err)) << e;
    // Wrapping must not hide the error number.
    EXPECT_TRUE(isRecoverableFilesystemError(Errorf("walk: %w", err))) << e;
  }
  EXPECT_FALSE(isRecoverableFilesystemError(NewPathErrno("open", "/x", EMFILE)));
  // The same words without a PathErrno behind them do not count: the number decides, not the text.
  EXPECT_FALSE(isRecoverableFilesystemError(Error::New("no such file or directory")));
  EXPECT_FALSE(isRecoverableFilesystemError(Error()));
  Error denied = NewPathErrno("open", "/x", EACCES);
  EXPECT_EQ(denied.Message(), "open /x: permission denied");
  EXPECT_TRUE(denied.Is(ErrPermission()));
}

TEST(DirwalkPaths, DepthAndNormalForm) {
  EXPECT_EQ(getDepthOfFilepath("/"), 0);
  EXPECT_EQ(getDepthOfFilepath("/a"), 1);
  EXPECT_EQ(getDepthOfFilepath("/a/b/"), 2);
  EXPECT_EQ(getDepthOfFilepath("a/b"), 2);
  // The trailing slash stays because cleaning happens before the backslashes are converted;
  // "/r//skip/" loses its own.
  EXPECT_EQ(normalizePath("C:\\Hives\\"), "C:/Hives/");
  EXPECT_EQ(normalizePath("/r//skip/"), "/r/skip");
}

}  // namespace
}  // namespace kestrix::dirwalk

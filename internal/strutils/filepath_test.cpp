#include "internal/strutils/filepath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::strutils {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testutil::LogCapture;

class StrutilsLog : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetLogger(rec_); }
  void TearDown() override { logger::SetLogger(nullptr); }
  std::shared_ptr<LogCapture> rec_ = std::make_shared<LogCapture>();
};

class StrutilsTree : public StrutilsLog {
 protected:
  void SetUp() override {
    StrutilsLog::SetUp();
    root_ = testutil::MakeTempDir("kx-strutils-");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    testutil::RemoveTree(root_);
    StrutilsLog::TearDown();
  }
  void File(const std::string& rel) {
    testutil::WriteFile(root_ + "/" + rel, "x");
  }
  std::string root_;
};

TEST(StrutilsClean, Table) {
  struct Case { const char* in; const char* want; };
  for (auto c : std::vector<Case>{{"", "."}, {"/", "/"}, {"//a//b/", "/a/b"}, {"a/./b", "a/b"}, {"a/../b", "b"},
                                  {"/../x", "/x"}, {"../../x", "../../x"}, {"a/b/../../..", ".."}, {"./", "."},
                                  {"/a/b/c/../../d", "/a/d"}, {"a..b/.", "a..b"}}) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
  }
}

TEST(StrutilsRel, Table) {
  struct Case { const char* base; const char* targ; const char* want; };
  for (auto c : std::vector<Case>{{"/a", "/a", "."}, {"/a", "/a/b/c", "b/c"}, {"/a/b", "/a/c", "../c"},
                                  {"/a/b", "/", "../.."}, {"a", "a/b", "b"}, {".", "x", "x"}, {"/stage", "/x", "../x"}}) {
    auto r = Rel(c.base, c.targ);
    ASSERT_TRUE(r.ok()) << c.base << " " << c.targ;
    EXPECT_EQ(r.value(), c.want) << c.base << " " << c.targ;
  }
  EXPECT_THAT(Rel("/a", "b"), ::kestrix::testutil::HasMessage("Rel: can't make b relative to /a"));
  EXPECT_THAT(Rel("..", "a"), ::kestrix::testutil::HasMessage("Rel: can't make a relative to .."));
}

TEST_F(StrutilsLog, SafePathTable) {
  struct Case { const char* root; const char* entry; const char* want; bool ok; };
  for (auto c : std::vector<Case>{
           {"/dst", "/etc/passwd", "/dst/etc/passwd", true},
           {"/dst", "//etc/passwd", "", false},
           {"/dst", "\\etc", "/dst/etc", true},
           {"/dst", "/\\etc", "/dst/etc", true},
           {"/dst", "/\\\\etc", "", false},
           {"/dst", "a/../b", "", false},
           {"/dst", "..", "", false},
           {"/dst", "a\\..\\b", "", false},
           {"/dst", "x..y", "/dst/x..y", true},
           {"/dst", "dir/a..b.txt", "/dst/dir/a..b.txt", true},
           {"/dst", "...", "/dst/...", true},
           {"/dst", "", "", false},
           {"", "a", "", false},
           {"/dst", "a/./b//c", "/dst/a/b/c", true},
       }) {
    auto [p, ok] = SafePath(c.root, c.entry);
    EXPECT_EQ(ok, c.ok) << c.entry;
    EXPECT_EQ(p, c.want) << c.entry;
  }
}

TEST_F(StrutilsLog, SafePathLogsTheReason) {
  SafePath("/dst", "//etc/passwd");
  SafePath("/dst", "a/../b");
  ASSERT_EQ(rec_->Lines().size(), 2u);
  EXPECT_EQ(rec_->Lines()[0],
            "D:expected relative path, received absolute path '//etc/passwd'; skipping file due to directory traversal risk");
  EXPECT_EQ(rec_->Lines()[1],
            "D:expected path without parent directory references, received 'a/../b'; skipping file due to directory "
            "traversal risk");
}

TEST_F(StrutilsLog, ContainedPathTable) {
  struct Case { const char* root; const char* path; const char* want; bool ok; };
  for (auto c : std::vector<Case>{
           {"/stage", "../x", "", false},
           {"/stage", "a/../b", "/stage/b", true},
           {"/stage", "/a", "/stage/a", true},
           {"/stage/", "/a//b/", "/stage/a/b", true},
           {"/stage", "/../../etc/passwd", "", false},
           {"/stage", "/a/../etc/passwd", "/stage/etc/passwd", true},
           {"/stage", "\\a", "/stage/\\a", true},
           {"", "a", "", false},
       }) {
    auto [p, ok] = ContainedPath(c.root, c.path);
    EXPECT_EQ(ok, c.ok) << c.path;
    EXPECT_EQ(p, c.want) << c.path;
  }
  EXPECT_THAT(rec_->Lines(), ::testing::Contains(HasSubstr("expected path within destination directory, received '../x'")));
}

TEST_F(StrutilsTree, ContainedPathNoSymlinksRefusesAnyLinkBelowRoot) {
  File("real/f");
  fs::create_symlink(root_ + "/real", root_ + "/inside-link");
  fs::create_symlink("/etc", root_ + "/outside-link");

  auto [p1, ok1] = ContainedPathNoSymlinks(root_, "/real/f");
  EXPECT_TRUE(ok1);
  EXPECT_EQ(p1, root_ + "/real/f");
  EXPECT_FALSE(ContainedPathNoSymlinks(root_, "/inside-link/f").second);
  EXPECT_FALSE(ContainedPathNoSymlinks(root_, "outside-link/passwd").second);
  EXPECT_FALSE(ContainedPathNoSymlinks(root_, "../x").second);
  // Not there yet, below an existing directory.
  auto [p2, ok2] = ContainedPathNoSymlinks(root_, "/real/new/file");
  EXPECT_TRUE(ok2);
  EXPECT_EQ(p2, root_ + "/real/new/file");
  EXPECT_FALSE(ContainedPathNoSymlinks("", "/x").second);
}

TEST_F(StrutilsTree, ContainedPathNoSymlinksAcceptsLinkedRoot) {
  File("vol/etc/os-release");
  fs::create_symlink(root_ + "/vol", root_ + "/mnt");
  auto [p, ok] = ContainedPathNoSymlinks(root_ + "/mnt", "/etc/os-release");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p, root_ + "/mnt/etc/os-release");
}

TEST_F(StrutilsTree, ResolvePathForContainment) {
  File("a/b");
  fs::create_symlink(root_ + "/a", root_ + "/l");
  char* real = ::realpath(root_.c_str(), nullptr);
  std::string rroot = real;
  std::free(real);
  auto r = resolvePathForContainment(root_ + "/l/missing/deeper");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value(), rroot + "/a/missing/deeper");
  EXPECT_TRUE(hasSymlinkWithinRoot(root_, root_ + "/l/b"));
  EXPECT_FALSE(hasSymlinkWithinRoot(root_, root_ + "/a/b"));
  EXPECT_FALSE(hasSymlinkWithinRoot(root_, root_));
  EXPECT_FALSE(hasSymlinkWithinRoot(root_, root_ + "/missing/l"));
}

TEST_F(StrutilsTree, VerifyWithinRoots) {
  File("a/x");
  File("b/x");
  fs::create_symlink(root_ + "/b", root_ + "/a/tob");
  auto [p, ok] = VerifyWithinRoots({"", root_ + "/a", root_ + "/b"}, root_ + "/b/x");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p, root_ + "/b/x");
  EXPECT_FALSE(VerifyWithinRoots({root_ + "/a"}, root_ + "/a/tob/x").second);
  EXPECT_FALSE(VerifyWithinRoots({root_ + "/a"}, root_ + "/a/../b/x").second);
  EXPECT_THAT(rec_->Lines().back(), HasSubstr("resolves outside the artifact root(s); refusing read"));

  // A relative path counts from the working directory.
  auto cwd = fs::current_path();
  fs::current_path(root_ + "/a");
  auto [rp, rok] = VerifyWithinRoots({root_ + "/a"}, "x");
  auto [rp2, rok2] = VerifyWithinRoots({"."}, "./x");
  fs::current_path(cwd);
  EXPECT_TRUE(rok);
  EXPECT_EQ(rp, root_ + "/a/x");
  EXPECT_TRUE(rok2);
  EXPECT_EQ(rp2, root_ + "/a/x");
}

TEST(StrutilsMatch, Table) {
  struct Case { const char* pattern; const char* name; bool match; bool bad; };
  for (auto c : std::vector<Case>{
           {"abc", "abc", true, false}, {"*", "abc", true, false}, {"*c", "abc", true, false},
           {"a*", "a/b", false, false}, {"a*/b", "abc/b", true, false}, {"a?c", "abc", true, false},
           {"a?c", "a/c", false, false}, {"[a-c]x", "bx", true, false}, {"[^a-c]x", "bx", false, false},
           {"[^a-c]x", "dx", true, false}, {"a\\*", "a*", true, false}, {"[", "a", false, true},
           {"[a-", "a", false, true}, {"a\\", "a", false, true}, {"*x[", "ax", false, true},
           {"*.txt", ".hidden.txt", true, false}, {"[\\]]", "]", true, false}, {"日*", "日本", true, false},
       }) {
    auto m = Match(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(m.ok()) << c.pattern;
      EXPECT_TRUE(m.error().Is(ErrBadPattern()));
    } else {
      ASSERT_TRUE(m.ok()) << c.pattern;
      EXPECT_EQ(m.value(), c.match) << c.pattern << " " << c.name;
    }
  }
}

TEST_F(StrutilsTree, ResolveGlobPaths) {
  File("d1/a.log");
  File("d1/b.log");
  File("d2/a.log");
  File("d2/c.txt");
  auto got = ResolveGlobPaths({root_ + "/d*/a.log", "", root_ + "/d1/*.log", root_ + "//d2/./c.txt",
                               root_ + "/none/*", root_ + "/d1/[ab.log"});
  EXPECT_THAT(got, ElementsAre(root_ + "/d1/a.log", root_ + "/d2/a.log", root_ + "/d1/b.log", root_ + "/d2/c.txt"));
  ASSERT_EQ(rec_->Lines().size(), 1u);
  EXPECT_EQ(rec_->Lines()[0], "W:invalid glob pattern: " + root_ + "/d1/[ab.log : syntax error in pattern");
}

}  // namespace
}  // namespace kestrix::strutils

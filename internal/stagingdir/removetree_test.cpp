/*
 * Exercises RemoveTree on real trees built below a temporary directory, which the fixture makes
 * before a test and removes after it. The cases cover wide and deep trees, two removals of one
 * tree at once, links, a missing path, a low descriptor limit and an entry that refuses to go. An
 * Error that tests false means success, so the checks pair the returned Error with what is left on
 * disk.
 */
#include "internal/stagingdir/removetree.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/testutil/files.h"

namespace kestrix::stagingdir {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = testutil::MakeTempDir("kx-removetree-");
    ASSERT_FALSE(base_.empty());
  }
  void TearDown() override { testutil::RemoveTree(base_); }
  void File(const fs::path& p, const std::string& data = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << data;
  }
  std::string base_;
};

TEST_F(RemoveTreeTest, RemovesWideAndDeepTreesWithEveryThreadCount) {
  // 1 keeps the removal on the calling thread, 2 adds one helper and 0 takes the default count.
  // The 500 files below make ten queued batches of 48, and the scanning thread unlinks the last 20
  // itself.
  for (unsigned threads : {1u, 2u, 0u}) {
    SCOPED_TRACE(threads);
    fs::path top = fs::path(base_) / "tree";
    // More files in one directory than one batch, empty directories, links,
    // a pipe and a deep chain.
    for (int i = 0; i < 500; ++i) File(top / "wide" / ("f" + std::to_string(i)));
    fs::create_directories(top / "empty" / "a" / "b");
    fs::path deep = top;
    for (int i = 0; i < 100; ++i) deep /= "d";
    File(deep / "leaf");
    fs::create_symlink("../wide", top / "empty" / "link");
    ASSERT_EQ(::mkfifo((top / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(RemoveTree(top.string(), threads));
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  }
}

// The deadline's clean-up and the artifact's own exit can remove the same
// staging tree at once; neither may report the other's removals as errors.
TEST_F(RemoveTreeTest, TwoRemoversOfOneTreeBothSucceed) {
  for (int round = 0; round < 3; ++round) {
    fs::path top = fs::path(base_) / "tree";
    for (int d = 0; d < 20; ++d) {
      for (int i = 0; i < 60; ++i) File(top / ("d" + std::to_string(d)) / "sub" / ("f" + std::to_string(i)));
    }
    Error a, b;
    std::thread other([&] { b = RemoveTree(top.string()); });
    a = RemoveTree(top.string());
    // b is written by the other thread, so it may be read only after the join.
    other.join();
    EXPECT_FALSE(a) << a.Message();
    EXPECT_FALSE(b) << b.Message();
    EXPECT_FALSE(fs::exists(top));
  }
}

TEST_F(RemoveTreeTest, LinksAreRemovedNotFollowed) {
  fs::path outside = fs::path(base_) / "outside";
  File(outside / "keep");
  fs::path top = fs::path(base_) / "tree";
  fs::create_directories(top);
  fs::create_directory_symlink(outside, top / "dirlink");
  fs::create_symlink(outside / "keep", top / "filelink");
  EXPECT_FALSE(RemoveTree(top.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  // A link as the top itself: the link goes, its target stays.
  fs::create_directory_symlink(outside, fs::path(base_) / "toplink");
  // Opening the link as a directory without following it fails, and the remover then unlinks the
  // name itself.
  EXPECT_FALSE(RemoveTree(base_ + "/toplink"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(base_) / "toplink")));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST_F(RemoveTreeTest, MissingPathAndPlainFile) {
  EXPECT_FALSE(RemoveTree(base_ + "/missing"));
  EXPECT_FALSE(RemoveTree(""));
  File(fs::path(base_) / "file");
  EXPECT_FALSE(RemoveTree(base_ + "/file"));
  EXPECT_FALSE(fs::exists(fs::path(base_) / "file"));
}

TEST_F(RemoveTreeTest, DeeperThanTheDescriptorLimit) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  fs::path top = fs::path(base_) / "tree";
  fs::path deep = top;
  for (int i = 0; i < 120; ++i) deep /= "d";
  File(deep / "leaf");
  struct rlimit low = old;
  // A quarter of 64 lets 16 directories stay open. The tree has 121 levels counting the top, so
  // the lowest 105 are removed by path. The limit has to be lowered before the call, because the
  // remover reads it when it is constructed.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Error e = RemoveTree(top.string(), 1);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(e) << e.Message();
  EXPECT_FALSE(fs::exists(top));
}

TEST_F(RemoveTreeTest, AnEntryThatCannotBeRemovedIsNamedAndTheRestGoes) {
  if (::geteuid() == 0) GTEST_SKIP() << "needs a user without root: root may remove from a read-only directory";
  fs::path top = fs::path(base_) / "tree";
  File(top / "locked" / "f");
  File(top / "free" / "g");
  // Without write permission on the directory its file cannot be unlinked, though it can still be
  // listed.
  ASSERT_EQ(::chmod((top / "locked").c_str(), 0500), 0);
  Error e = RemoveTree(top.string());
  ::chmod((top / "locked").c_str(), 0700);
  ASSERT_TRUE(e);
  // The first error is the one kept. The failed unlink of f comes before the failed removals of
  // locked and tree, which are then not empty.
  EXPECT_NE(e.Message().find("locked/f"), std::string::npos) << e.Message();
  EXPECT_FALSE(fs::exists(top / "free"));
}

}  // namespace
}  // namespace kestrix::stagingdir

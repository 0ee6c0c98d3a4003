/*
 * Checks how entries are named after a process, how that process is found again and which entries
 * a sweep removes, in scratch folders made for the test. A child that has ended supplies the id of
 * a gone process; the test's own id and process 1 stand for living ones. The sweep runs over a mix
 * of entries, and what is left on disk is compared with each entry's flag.
 */
#include "internal/stagingdir/leftovers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/files.h"

namespace kestrix::stagingdir {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
long deadPid() {
  // Waiting for the child matters: until it is reaped it still has its id, and ProcessGone would
  // call it alive.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Nested and not empty, so removing it takes more than a plain rmdir.
void makeTree(const fs::path& p) {
  fs::create_directories(p / "usr/lib");
  std::ofstream(p / "usr/lib/file") << "x";
}

TEST(Leftovers, NamesRecordTheProcess) {
  std::string mine = std::to_string(::getpid());
  EXPECT_EQ(TempEntryName("app.tar.gz-XXXXXX"), "quillan-kestrix-" + mine + "-app.tar.gz-XXXXXX");
  EXPECT_EQ(TempEntryOwner(TempEntryName("x")), ::getpid());
  // In turn: an id that is no number, no dash after the id, an empty id, a foreign prefix, and the
  // id 0.
  for (const char* other : {"quillan-kestrix-x-1", "quillan-kestrix-12", "quillan-kestrix--1-a", "other-12-a",
                            "quillan-kestrix-0-a"}) {
    EXPECT_EQ(TempEntryOwner(other), -1) << other;
  }
  EXPECT_FALSE(ProcessGone(::getpid()));
  // For a user other than root the signal to process 1 is refused with EPERM, which must count as
  // alive.
  EXPECT_FALSE(ProcessGone(1));
  EXPECT_TRUE(ProcessGone(deadPid()));
}

TEST(Leftovers, OnlyThisProgramsEntriesOfGoneProcessesAreRemoved) {
  testutil::TempDir root;
  fs::path tmp = fs::path(root.path()) / "tmp";
  fs::path work = fs::path(root.path()) / "work";
  fs::create_directories(tmp);
  fs::create_directories(work);
  const std::string dead = std::to_string(deadPid());
  const std::string mine = std::to_string(::getpid());

  struct Entry {
    fs::path path;
    bool removed;
  } entries[] = {
      {tmp / ("quillan-kestrix-" + dead + "-app.tar.gz-Ab12Cd"), true},
      {tmp / ("quillan-kestrix-" + dead + "-lib.jarQ1w2e3"), true},
      {tmp / ("quillan-kestrix-" + mine + "-mine.tar-Zz9Yy8"), false},
      {tmp / "quillan-kestrix-1-alive.tar-Zz9Yy8", false},
      {tmp / ("other-program-" + dead + "-x"), false},
      {tmp / ("app.tar.gz-" + dead), false},
      {work / "artifact-cache123", true},
      {work / "artifact-cache456", false},
      {work / "artifact-cache789", false},  // no record: not known as a leftover
      {work / "artifact-cacheX", false},
  };
  for (const auto& e : entries) makeTree(e.path);
  std::ofstream(work / "artifact-cache123.pid") << dead << "\n";
  std::ofstream(work / "artifact-cache456.pid") << mine << "\n";
  // No tree is made for this one, so the sweep has just the record to remove.
  std::ofstream(work / "artifact-cache321.pid") << dead << "\n";  // a record whose directory is gone
  std::ofstream(work / "artifact-cacheX.pid") << dead << "\n";

  RemoveLeftoversIn(tmp.string(), work.string());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
  EXPECT_FALSE(fs::exists(work / "artifact-cache123.pid"));
  EXPECT_FALSE(fs::exists(work / "artifact-cache321.pid"));
  EXPECT_TRUE(fs::exists(work / "artifact-cache456.pid"));
  // It names a gone process yet stays, because "X" is not a number.
  EXPECT_TRUE(fs::exists(work / "artifact-cacheX.pid"));
}

TEST(Leftovers, OwnerRecordIsWrittenOnce) {
  testutil::TempDir root;
  std::string dir = (fs::path(root.path()) / "artifact-cache42").string();
  ASSERT_TRUE(WriteOwnerRecord(dir));
  // The second call fails even though the same process wrote the record.
  EXPECT_FALSE(WriteOwnerRecord(dir));
  std::ifstream in(OwnerRecordPath(dir));
  long pid = 0;
  in >> pid;
  EXPECT_EQ(pid, ::getpid());
}

}  // namespace
}  // namespace kestrix::stagingdir

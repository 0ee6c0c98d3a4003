/*
 * Runs ReplaceFile in a real temporary directory: two successful writes to one path, then a failed
 * rename and a failed create. Counting the directory's entries shows whether a temporary file was
 * left behind.
 */
#include "zel-sdk-v2/internal/cachefile/cachefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/testutil/files.h"

namespace zel::internal::cachefile {
namespace {

namespace fs = std::filesystem;

size_t entries(const std::string& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

TEST(ReplaceFile, ReplacesWholeWithTheGivenModeAndCleansUpOnFailure) {
  kestrix::testutil::TempDir dir;
  std::string path = dir.path() + "/cache.json";
  ASSERT_FALSE(ReplaceFile(path, "one", 0640));
  ASSERT_FALSE(ReplaceFile(path, "two", 0640));
  std::ifstream in(path);
  std::ostringstream b;
  b << in.rdbuf();
  EXPECT_EQ(b.str(), "two");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);

  // A directory in the way: the rename fails and the temporary file goes.
  std::string blocked = dir.path() + "/blocked";
  fs::create_directories(blocked + "/inside");
  auto failed = ReplaceFile(blocked, "x", 0600);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stage, Stage::Rename);
  // The two entries are cache.json and blocked; a leftover temporary file would make three.
  EXPECT_EQ(entries(dir.path()), 2u);

  // The parent directory does not exist, so open fails before there is anything to clean up.
  auto missing = ReplaceFile(dir.path() + "/no/such/dir/f", "x", 0600);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->stage, Stage::Create);
}

}  // namespace
}  // namespace zel::internal::cachefile

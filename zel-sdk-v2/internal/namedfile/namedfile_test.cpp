/*
 * Exercises Read on real files in a fresh directory per test: ordinary files and links to them,
 * things that are not regular files, sizes around the cap, a missing path and a cancelled context.
 * Messages are compared in full because callers show them, and the two predicates are checked
 * where kinds of failure must stay distinct.
 */
#include "zel-sdk-v2/internal/namedfile/namedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/common/fs.h"
#include "internal/testutil/matchers.h"

namespace zel::internal::namedfile {
namespace {

namespace fs = std::filesystem;
using kestrix::testutil::IsOk;

class NamedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kx-namedfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& body) {
    // The temporary stream is destroyed at the end of the statement, so the bytes are on file
    // before the path is returned to the caller.
    std::ofstream(dir + "/" + name, std::ios::binary) << body;
    return dir + "/" + name;
  }
  std::string dir;
};

TEST_F(NamedFile, ReadsARegularFileWhole) {
  auto r = Read(write("token", "abc\n"));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "abc\n");
  // The type check follows links: a link to a regular file is read like the file itself, while a
  // link to a device is refused in the next test.
  ASSERT_EQ(::symlink((dir + "/token").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(Read(dir + "/link").value_or(""), "abc\n");
}

TEST_F(NamedFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {dir + "/fifo", dir + "/fifo is a named pipe, not a regular file"},
      {"/dev/zero", "/dev/zero is a character device, not a regular file"},
      {dir + "/zero", dir + "/zero is a character device, not a regular file"},
      {dir, dir + " is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = Read(c.path);
    // A pipe without a writer could hold up a blocking open, and /dev/zero never reaches an end,
    // so the time taken matters as much as the message.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.path;
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().Message(), c.want);
    // The open succeeded in these cases; the refusal came from the type check.
    EXPECT_FALSE(IsOpenError(r.error()));
  }
}

TEST_F(NamedFile, CapsTheReadAndTellsOpenFailuresApart) {
  auto big = Read(write("big", std::string(101, 'x')), 100);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "read " + dir + "/big: file is larger than 100 bytes");
  // The cap is inclusive: 100 bytes pass a cap of 100, and the 101 above do not.
  EXPECT_THAT(Read(write("exact", std::string(100, 'x')), 100), IsOk());

  auto missing = Read(dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsOpenError(missing.error()));
  EXPECT_TRUE(missing.error().Is(kestrix::ErrNotExist()));
  EXPECT_EQ(missing.error().Message(), "open " + dir + "/missing: no such file or directory");

  auto [ctx, cancel] = kestrix::Context::WithCancel(kestrix::Context::Background());
  // Cancelled before Read starts, so the outcome does not depend on timing.
  cancel();
  auto stopped = Read(write("t", "x"), kMaxBytes, ctx);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Message(), "read " + dir + "/t: context canceled");
}

}  // namespace
}  // namespace zel::internal::namedfile

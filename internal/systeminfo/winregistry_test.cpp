// Identification of Windows trees through the hive readers.
#include "internal/systeminfo/winregistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "internal/logger/logger.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/systeminfo/testfs_test.h"
#include "internal/systeminfo/winhive_test.h"
#include "internal/testutil/matchers.h"

namespace kestrix::systeminfo {
namespace {

using testing::LogRecorder;
using testing::VersionHive;

const char* const kHive = "/Windows/System32/config/SOFTWARE";

// Shaped like an artifact's opened file: sequential and positioned reads.
class TargetFile {
 public:
  // Counts itself in the target's open counter, which lets tests check that readers close what
  // they open. data points into the target's map, so the entry must outlive this object.
  TargetFile(const std::string* data, int* open) : data_(data), open_(open) { ++*open_; }
  Result<std::size_t> Read(char* buf, std::size_t n) {
    auto got = ReadAt(buf, n, pos_);
    // The position moves only after a successful read, and by the bytes really delivered.
    if (got.ok()) pos_ += static_cast<std::int64_t>(*got);
    return got;
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) {
    if (off < 0) return Error::New("negative offset");
    // Reading at or past the end gives 0 bytes and no error; a read that crosses the end is
    // shortened to what is left.
    if (static_cast<std::size_t>(off) >= data_->size()) return std::size_t{0};
    std::size_t k = std::min(n, data_->size() - static_cast<std::size_t>(off));
    std::memcpy(buf, data_->data() + off, k);
    return k;
  }
  Result<FileInfo> Stat() { return FileInfo{"f", static_cast<std::int64_t>(data_->size()), 0644, 0}; }
  Error Close() {
    if (open_) --*open_;
    // Clearing the pointer makes a second Close harmless to the count.
    open_ = nullptr;
    return {};
  }

 private:
  const std::string* data_;
  int* open_;
  std::int64_t pos_ = 0;
};

// Shaped like an artifact: files held in memory.
class Target {
 public:
  std::map<std::string, std::string> files;
  // Number of TargetFile objects opened and not yet closed; back at 0 once a reader has cleaned
  // up.
  int open = 0;

  Result<std::unique_ptr<TargetFile>> Open(const std::string& p) {
    auto f = files.find(p);
    if (f == files.end()) return PathError("open", p, ENOENT);
    return std::make_unique<TargetFile>(&f->second, &open);
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) { return PathError("open", p, ENOENT); }
  Result<std::string> ReadFile(const std::string& p) {
    auto f = files.find(p);
    if (f == files.end()) return PathError("open", p, ENOENT);
    return f->second;
  }
  Result<FileInfo> Stat(const std::string& p) {
    auto f = files.find(p);
    if (f == files.end()) return PathError("lstat", p, ENOENT);
    return FileInfo{"f", static_cast<std::int64_t>(f->second.size()), 0644, 0};
  }
};

// The leading colons matter: inside this namespace, plain testing means
// kestrix::systeminfo::testing, not GoogleTest.
class WindowsVolume : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetLogger(log); }
  // Detaches the recorder from the global logger, so later tests do not write into it.
  void TearDown() override { logger::SetLogger(nullptr); }
  std::shared_ptr<LogRecorder> log = std::make_shared<LogRecorder>();
  Target target;
};

// version is also the expected codename, because identification sets both to the same text.
struct VolumeCase {
  const char* label;
  std::string build;
  bool brokenChecksum;
  std::string name, version, platform;
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw struct.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.label; }

class WindowsVolumeCases : public WindowsVolume, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(WindowsVolumeCases, IdentifiedFromTheSoftwareHive) {
  const auto& c = GetParam();
  target.files[kHive] = VersionHive(c.build, "Windows 10 Pro", c.brokenChecksum);
  // The view is a temporary that is gone after this statement, while info is read afterwards.
  auto info = InitVolumeSystemInfo(*ViewOf(target));
  EXPECT_EQ(info->GetOSName(), c.name);
  EXPECT_EQ(info->GetOSVersion(), c.version);
  EXPECT_EQ(info->GetOSCodeName(), c.version);
  EXPECT_EQ(info->GetPlatform(), c.platform);
  EXPECT_EQ(info->GetKernelName(), "unknown");
  EXPECT_EQ(target.open, 0) << "every hive file opened is closed";
  // The message is expected exactly when the hive is damaged; the two readable hives must not log
  // it.
  const bool unidentified = log->Has(
      "E:unable to identify operating system on the volume. The volume scan only support Linux/Windows/FreeBSD volumes");
  EXPECT_EQ(unidentified, c.brokenChecksum);
}

// Builds 22000 and 21999 sit on either side of the Windows 11 threshold. The labels become part of
// the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsVolumeCases,
    ::testing::Values(VolumeCase{"Eleven", "22000", false, "Windows 11 Pro", "10.0.22000.0", "windows"},
                      VolumeCase{"Ten", "21999", false, "Windows 10 Pro", "10.0.21999.0", "windows"},
                      VolumeCase{"BrokenChecksum", "22000", true, "unknown", "unknown", "unknown"}),
    [](const auto& info) { return std::string(info.param.label); });

// The hive itself opens, so the platform is known. Opening the version key then fails before any
// field is filled, which leaves name and version empty rather than "unknown".
TEST_F(WindowsVolume, HiveWithoutTheVersionKeyIsWindowsWithoutAName) {
  using namespace windows::windowstest;
  target.files[kHive] = BuildHive(Spec(K("ROOT", {}, {K("Microsoft")}))).bytes;
  auto info = InitVolumeSystemInfo(*ViewOf(target));
  EXPECT_EQ(info->GetPlatform(), "windows");
  EXPECT_EQ(info->GetOSName(), "");
  EXPECT_EQ(info->GetOSVersion(), "");
  // Lines() hands out a copy: both ends must come from one of them.
  const auto lines = log->Lines();
  // Only the start of the line is compared, because the key path and the underlying error follow
  // it.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("E:failed to set Windows OS info from registry: failed to open registry for key: ");
  })) << ::testing::PrintToString(lines);
  EXPECT_EQ(target.open, 0);
}

// The same hive bytes are offered through two views, so the outcome depends only on whether the
// view has positioned reads.
TEST_F(WindowsVolume, AccessorNeedsPositionedReads) {
  // A view whose files only stream (the test views of this folder) cannot
  // carry a hive reader.
  testing::MemFS streamOnly;
  streamOnly.files[kHive] = VersionHive("22000", "Windows 10 Pro");
  EXPECT_THAT(NewFileBaseRegistryAccessor(streamOnly, kRegistryVolume),
              testutil::HasMessage("the target's files cannot be read at a position"));

  target.files[kHive] = streamOnly.files[kHive];
  auto view = ViewOf(target);
  auto* positioned = dynamic_cast<PositionedView*>(view.get());
  ASSERT_NE(positioned, nullptr);
  ASSERT_NE(positioned->PositionedFiles(), nullptr);
  auto registry = NewFileBaseRegistryAccessor(*view, kRegistryVolume);
  ASSERT_TRUE(registry.ok()) << registry.error().Message();
  auto key = (*registry)->OpenKey(kWindowsVersionKey);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  // The key gives bare values: CurrentBuild as text, the major version as an integer.
  EXPECT_EQ(*(*key)->GetStringValue("CurrentBuild"), "22000");
  EXPECT_EQ(*(*key)->GetIntegerValue("CurrentMajorVersionNumber"), 10u);
  (*key)->Close();
}

// The target holds no files at all. The error must still match ErrNotExist after passing through
// the registry reader, so a caller can tell a missing hive from a damaged one.
TEST_F(WindowsVolume, MissingHiveFailsTheAccessorWithTheOpenError) {
  auto registry = NewFileBaseRegistryAccessor(*ViewOf(target), kRegistryVolume);
  ASSERT_FALSE(registry.ok());
  EXPECT_TRUE(registry.error().Is(ErrNotExist())) << registry.error().Message();
}

}  // namespace
}  // namespace kestrix::systeminfo

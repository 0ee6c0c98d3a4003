/*
 * Checks that ViewOf makes an FS out of file and view types that share no base class with File and
 * FS. Calls pass through the adapters to TargetView and TargetFile, and the close count kept in
 * the view shows that Close reached the underlying file.
 */
#include "internal/windows/fsview.h"

#include <gtest/gtest.h>

#include <cerrno>
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::windows {
namespace {

// Shaped like a scan target's own file and view types, unrelated to ours.
class TargetFile {
 public:
  explicit TargetFile(std::string d, int* closes) : data_(std::move(d)), closes_(closes) {}
  Error Close() {
    ++*closes_;
    return Error();
  }
  Result<std::size_t> Read(char*, std::size_t) { return std::size_t{0}; }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) { return ViewReaderAt(data_).ReadAt(buf, n, off); }
  Result<FileInfo> Stat() {
    FileInfo fi;
    fi.Size = static_cast<std::int64_t>(data_.size());
    return fi;
  }

 private:
  std::string data_;
  int* closes_;
};

class TargetView {
 public:
  Result<std::unique_ptr<TargetFile>> Open(const std::string& path) {
    if (path != "/a") return PathError("open", path, ENOENT);
    return std::make_unique<TargetFile>("hello", &closes);
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string&) { return std::vector<DirEntry>{{"a", 0}}; }
  int closes = 0;
};

TEST(ViewOf, AdaptsATargetView) {
  TargetView target;
  std::shared_ptr<FS> fs = ViewOf(target);
  auto f = fs->Open("/a");
  ASSERT_THAT(f, IsOk());
  char buf[8];
  // From offset 1 only 4 of the 5 bytes remain, so the short count must pass through although 8
  // were asked for.
  EXPECT_EQ(*(*f)->ReadAt(buf, 8, 1), 4u);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ((*f)->Stat()->Size, 5);
  EXPECT_THAT((*f)->Close(), IsOk());
  EXPECT_EQ(target.closes, 1);
  // The adapter must hand on the view's own error with its identity intact.
  EXPECT_TRUE(fs->Open("/b").error().Is(ErrNotExist()));
  EXPECT_EQ(fs->ReadDir("/")->at(0).Name, "a");
}

}  // namespace
}  // namespace kestrix::windows

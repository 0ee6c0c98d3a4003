/*
 * Checks the end-of-input errors, the completion of short reads, window clipping and seeking, and
 * the search for data in a sparse file. Most cases run over small in-memory strings, so the
 * expected bytes can be counted by hand; the last one builds a real temporary file and skips its
 * hole checks where holes are not reported.
 */
#include "internal/common/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix {
namespace {

TEST(Reader, ReadFullAtGivesTheEndOfInputErrors) {
  ViewReaderAt r("abcdef");
  char buf[4];
  EXPECT_THAT(ReadFullAt(r, buf, 4, 0), IsOk());
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 4).Is(ErrUnexpectedEOF()));
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 6).Is(ErrEOF()));
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 600).Is(ErrEOF()));
  // The reader's own error comes through instead of an end-of-input one.
  EXPECT_THAT(ReadFullAt(r, buf, 1, -1), HasMessage("negative offset"));
  EXPECT_THAT(ReadFullAt(r, buf, 0, 600), IsOk());
}

// A reader that gives at most one byte per call, as pipes and some
// decompressors do: a full read asks again.
class Dribble final : public ReaderAt {
 public:
  // A request for nothing stays one, so only real reads are cut to a byte.
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override {
    return inner_.ReadAt(buf, n > 0 ? 1 : 0, off);
  }

 private:
  ViewReaderAt inner_{"xyz"};
};

TEST(Reader, ShortReadsAreCompletedBeforeTheEnd) {
  Dribble d;
  char buf[3];
  ASSERT_THAT(ReadFullAt(d, buf, 3, 0), IsOk());
  EXPECT_EQ(std::string(buf, 3), "xyz");
  // From offset 1 only "yz" is left: two one-byte reads, then an empty one.
  EXPECT_TRUE(ReadFullAt(d, buf, 3, 1).Is(ErrUnexpectedEOF()));
}

TEST(Reader, SectionWindowBoundsReadsAndSeeks) {
  ViewReaderAt r("0123456789");
  SectionReader s(&r, 2, 5);  // "23456"
  char buf[8] = {};
  // Offset 3 counts from the window's start, so it is byte 5 below, and only two bytes remain.
  auto got = s.ReadAt(buf, 8, 3);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(std::string(buf, *got), "56");
  EXPECT_EQ(*s.ReadAt(buf, 8, 5), 0u);
  char seq[3];
  // The positioned reads above did not move the sequential position, so this starts at "2".
  EXPECT_THAT(ReadFull(s, seq, 3), IsOk());
  EXPECT_EQ(std::string(seq, 3), "234");
  EXPECT_TRUE(ReadFull(s, seq, 3).Is(ErrUnexpectedEOF()));
  EXPECT_TRUE(ReadFull(s, seq, 3).Is(ErrEOF()));
  EXPECT_EQ(s.Seek(-2, SEEK_END).value(), 3);
  EXPECT_THAT(s.Seek(-1, SEEK_SET), HasMessage("Seek: invalid offset"));
  EXPECT_THAT(s.Seek(0, 42), HasMessage("Seek: invalid whence"));
}

TEST(Reader, SectionOverASizedReaderIsClippedToIt) {
  auto r = std::make_shared<BytesReaderAt>("0123456789");
  struct Case {
    std::int64_t off, len, wantOff, wantLen;
  } cases[] = {{2, 5, 2, 5}, {8, 100, 8, 2}, {20, 5, 10, 0}, {-3, 4, 0, 4}, {3, -1, 3, 0}};
  // A negative offset moves to 0 without shortening the length: -3 with 4 gives 0 with 4.
  for (const auto& c : cases) {
    SectionReader s(r, c.off, c.len);
    EXPECT_EQ(s.Offset(), c.wantOff) << c.off << "+" << c.len;
    EXPECT_EQ(s.Size(), c.wantLen) << c.off << "+" << c.len;
  }
}

TEST(Reader, HostFileReportsWhereItsDataLies) {
  char path[] = "/tmp/kx-reader-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // 4 KiB of data, a 64 MiB hole, 4 KiB of data, a trailing hole.
  const std::string block(4096, 'x');
  ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), 4096);
  ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 64 << 20), 4096);
  ASSERT_EQ(::ftruncate(fd, 128 << 20), 0);
  ::close(fd);
  // The open descriptor keeps the file readable after its name is removed.
  auto f = FileReaderAt::Open(path);
  ::unlink(path);
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ((*f)->Size(), 128 << 20);
  EXPECT_EQ((*f)->NextData(0).value(), 0);
  // Offset 8192 lies inside the hole, 4 KiB past the end of the first block.
  auto second = (*f)->NextData(8192).value();
  // File systems without hole support report data everywhere.
  if (second == 8192) GTEST_SKIP() << "the temporary file system keeps no holes";
  EXPECT_EQ(second, 64 << 20);
  // Just past the second block only the trailing hole is left.
  EXPECT_EQ((*f)->NextData((64 << 20) + 4096).value(), -1);
  char buf[4];
  // The trailing hole counts towards the size, so two of the four bytes can still be read.
  EXPECT_TRUE(ReadFullAt(**f, buf, 4, (128 << 20) - 2).Is(ErrUnexpectedEOF()));
}

}  // namespace
}  // namespace kestrix

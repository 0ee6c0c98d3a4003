/*
 * Checks how reads that touch or cross the end are reported, for whole data and for a window.
 */
#include "internal/windows/reader.h"

#include <gtest/gtest.h>

namespace kestrix::windows {
namespace {

TEST(ReadFullAt, EndOfInputErrors) {
  std::string data = "abcdef";
  BytesReaderAt r(data);
  char buf[4];
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 0).ok());
  // Two of six bytes remain at offset 4, so the read is partial; at 6 and beyond there is nothing.
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 4).Is(ErrUnexpectedEOF()));
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 6).Is(ErrEOF()));
  EXPECT_TRUE(ReadFullAt(r, buf, 4, 600).Is(ErrEOF()));
  EXPECT_FALSE(ReadFullAt(r, buf, 1, -1).ok());
}

TEST(SectionReader, WindowBoundsReads) {
  std::string data = "0123456789";
  BytesReaderAt r(data);
  SectionReader s(&r, 2, 5);  // "23456"
  char buf[8] = {};
  auto got = s.ReadAt(buf, 8, 3);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, *got), "56");
  EXPECT_EQ(*s.ReadAt(buf, 8, 5), 0u);
  char seq[3];
  // ReadAt did not move the sequential position, so this starts at "2".
  EXPECT_TRUE(ReadFull(s, seq, 3).ok());
  EXPECT_EQ(std::string(seq, 3), "234");
  // The failed read still consumes "56", so the next one finds nothing.
  EXPECT_TRUE(ReadFull(s, seq, 3).Is(ErrUnexpectedEOF()));
  EXPECT_TRUE(ReadFull(s, seq, 3).Is(ErrEOF()));
}

}  // namespace
}  // namespace kestrix::windows

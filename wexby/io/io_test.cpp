/*
 * Checks that the ring buffer keeps the newest bytes and reports the end of its data.
 */
#include <gtest/gtest.h>

#include "wexby/io/reader.h"

using namespace wexby::io;

TEST(RingBuffer, KeepsLastBytes) {
  RingBuffer rb(1024);
  std::string all;
  for (int i = 1; i <= 1500; ++i) all += static_cast<char>(i % 251);
  rb.Write(all);
  EXPECT_EQ(rb.Len(), 1024u);
  // Of 1500 bytes the oldest 1500 - 1024 = 476 are overwritten.
  EXPECT_EQ(rb.Bytes(), all.substr(476));
  EXPECT_EQ(rb.Bytes(), all.substr(476));  // twice, not consumed
  char buf[4];
  auto r = rb.Read(buf, 4);
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.err);
  rb.Reset();
  EXPECT_EQ(rb.Bytes(), "");
}

TEST(RingBuffer, ReadPastEnd) {
  RingBuffer rb(16);
  rb.Write("abcd");
  char buf[10];
  auto r = rb.Read(buf, 10);
  EXPECT_EQ(r.n, 4u);
  // Asking for more than is stored returns the bytes and EOF together; an exact read returns no
  // EOF.
  EXPECT_EQ(r.err, EOF_());
  rb.Write("abcd");
  r = rb.Read(buf, 4);
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(rb.Read(buf, 0).n, 0u);
}

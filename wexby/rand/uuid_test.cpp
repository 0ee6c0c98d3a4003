/*
 * Checks UUID formatting with fixed bytes, the error for a source that ends early, and the shape
 * of a UUID from the default source.
 */
#include <gtest/gtest.h>

#include "wexby/rand/uuid.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

using namespace wexby;

TEST(UUID, FromFixedBytes) {
  std::string seq;
  // Counting bytes show the order and the two altered places: 06 turns into 46 and 08 into 88.
  for (int i = 0; i < 16; ++i) seq += static_cast<char>(i);
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {seq, "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {std::string(16, '\xff'), "ffffffff-ffff-4fff-bfff-ffffffffffff"},
  };
  for (const auto& c : cases) {
    auto u = rand::NewUUID(std::make_shared<io::BytesReader>(c.bytes)).GetUUID();
    ASSERT_THAT(u, IsOk());
    EXPECT_EQ(*u, c.want);
  }
  auto short_ = rand::NewUUID(std::make_shared<io::BytesReader>(std::string(10, 'a'))).GetUUID();
  ASSERT_FALSE(short_.ok());
  EXPECT_EQ(short_.error().Message(), "unexpected EOF");
  auto real = rand::NewUUID(rand::Reader()).GetUUID();
  ASSERT_THAT(real, IsOk());
  EXPECT_EQ(real->size(), 36u);
  // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, so it is the version digit.
  EXPECT_EQ((*real)[14], '4');
}

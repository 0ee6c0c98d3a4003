/*
 * Checks how many grants a quota yields, and the limits on refund, resize and cancellation.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/ratelimit/token_bucket.h"

using namespace zel::ratelimit;

TEST(TokenBucket, HundredRetriesOfFive) {
  auto q = NewTokenRateLimit(500);
  auto ctx = kestrix::Context::Background();
  // 500 tokens at 5 each allow exactly 100 grants, and the releases are dropped, so nothing comes
  // back.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(q->GetToken(ctx, 5).ok()) << i;
  auto r = q->GetToken(ctx, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "retry quota exceeded, 0 available, 5 requested");
}

TEST(TokenBucket, Edges) {
  TokenBucket b(10);
  // A refund to a full bucket has no effect.
  b.Refund(5);
  EXPECT_EQ(b.Remaining(), 10u);
  EXPECT_TRUE(b.Retrieve(10).second);
  EXPECT_EQ(b.Remaining(), 0u);
  b.Refund(3);
  // Size 0 is raised to 1, and the 3 tokens left are cut to 1.
  EXPECT_EQ(b.Resize(0), 1u);
  EXPECT_EQ(b.Capacity(), 1u);
  auto q = NewTokenRateLimit(10);
  auto [ctx, cancel] = kestrix::Context::WithCancel(kestrix::Context::Background());
  cancel();
  auto r = q->GetToken(ctx, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "canceled, context canceled");
  EXPECT_EQ(q->Remaining(), 10u);
}

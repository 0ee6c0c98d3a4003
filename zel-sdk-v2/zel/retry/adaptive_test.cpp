/*
 * Checks the rate limiter's figures and the token errors of the adaptive retryer. Tests that need
 * exact figures replace the global clock function with one reading a local variable, so time moves
 * only when the test moves it. They must put the saved function back, since the replacement refers
 * to a local that dies with the test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "wexby/errors.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/zel/retry/adaptive.h"

using namespace zel::retry;
using Clock = std::chrono::system_clock;

TEST(Adaptive, NoDelayBeforeThrottle) {
  AdaptiveRateLimit rl;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(rl.AcquireToken(1).first);
}

TEST(Adaptive, ThrottleRateFigures) {
  auto& now = zel::internal::sdk::NowFunc();
  auto saved = now;
  Clock::time_point t0 = Clock::from_time_t(1700000000);
  Clock::time_point cur = t0;
  now = [&] { return cur; };
  AdaptiveRateLimit rl;
  rl.SetMeasuredTxRate(10);
  // The cubic 0.4 * (t - 1.957)^3 + 10 gives 7 at t = 0 and 10 at t = 1.957, which are the two
  // rates expected here.
  rl.Update(true);
  EXPECT_NEAR(rl.CalculatedRate(), 7, 1e-9);
  EXPECT_NEAR(rl.TimeWindow(), std::cbrt(0.3 * 10 / 0.4), 1e-9);
  EXPECT_NEAR(rl.TimeWindow(), 1.957, 1e-3);
  // About the window after the throttle the curve is back at 10 per second.
  cur = t0 + std::chrono::milliseconds(1957);
  rl.SetMeasuredTxRate(100);
  rl.Update(false);
  EXPECT_NEAR(rl.CalculatedRate(), 10, 0.01);
  EXPECT_GE(rl.FillRate(), 0.5);
  EXPECT_GE(rl.BucketCapacity(), 1);
  now = saved;
}

TEST(Adaptive, EmptyBucketNamesTheWait) {
  auto& now = zel::internal::sdk::NowFunc();
  auto saved = now;
  Clock::time_point cur = Clock::from_time_t(1700000000);
  now = [&] { return cur; };
  AdaptiveRateLimit rl;
  rl.SetMeasuredTxRate(1);
  rl.Update(true);  // bucket on; fill rate max(0.7, 0.5)
  rl.SetMeasuredTxRate(2);
  // The clock stands still, so nothing refills the empty bucket; one token at 0.7 per second takes
  // about 1.43 s.
  auto [ok, wait] = rl.AcquireToken(1);
  EXPECT_FALSE(ok);
  EXPECT_NEAR(std::chrono::duration<double>(wait).count(), 1 / rl.FillRate(), 1e-6);
  now = saved;
}

TEST(Adaptive, FailOnNoTokensAndCanceledWait) {
  auto a = NewAdaptiveMode({[](AdaptiveModeOptions& o) { o.FailOnNoAttemptTokens = true; }});
  a->RateLimit().SetMeasuredTxRate(1);
  a->RateLimit().Update(true);
  auto r = a->GetAttemptToken(kestrix::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "unable to get attempt token, and FailOnNoAttemptTokens enables");
  auto b = NewAdaptiveMode();
  b->RateLimit().SetMeasuredTxRate(1);
  b->RateLimit().Update(true);
  auto [ctx, cancel] = kestrix::Context::WithCancel(kestrix::Context::Background());
  // Canceling before the call makes the wait end at once instead of lasting for the missing token.
  cancel();
  auto w = b->GetAttemptToken(ctx);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().Message(), "failed to wait for token to be available, context canceled");
}

TEST(Adaptive, ZeroFillRateIsRefused) {
  auto a = NewAdaptiveMode();
  // Enabling without an Update leaves the fill rate at 0, for which no finite wait exists, so an
  // error is expected.
  a->RateLimit().Enable(true);
  auto r = a->GetAttemptToken(kestrix::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("fill rate of 0"), std::string::npos);
}

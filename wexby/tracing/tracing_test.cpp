/*
 * Checks what a caller gets with no tracer or meter set up: the same context, an empty span and
 * instruments that can still be created.
 */
#include <gtest/gtest.h>

#include "wexby/metrics/metrics.h"
#include "wexby/tracing/tracing.h"

using namespace wexby;

TEST(Tracing, NopDefaults) {
  auto ctx = kestrix::Context::Background();
  auto [c, span] = tracing::StartSpan(ctx, "x");
  EXPECT_EQ(c, ctx);
  EXPECT_EQ(span->Name(), "");
  EXPECT_FALSE(span->Context().IsValid());
  EXPECT_FALSE(tracing::GetSpan(ctx).second);
  EXPECT_FALSE((tracing::SpanContext{"a", "", false}.IsValid()));
  metrics::NopMeterProvider nop;
  metrics::MeterProvider& mp = nop;
  auto m = mp.GetMeter("scope");
  auto h = m->Float64HistogramOf("h");
  // ASSERT stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(h.ok());
  (*h)->Record(ctx, 1.0);
  EXPECT_TRUE(m->Int64AsyncGauge("g", nullptr).ok());
}

#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/middleware/middleware.h"

using namespace zel::middleware;

TEST(TraceID, PercentEncoding) {
  EXPECT_EQ(PercentEncodeTraceID("Root=1-abc;Parent=x"), "Root=1-abc;Parent=x");
  EXPECT_EQ(PercentEncodeTraceID("a b.c"), "a%20b%2Ec");
  EXPECT_EQ(PercentEncodeTraceID("\xc3\xa9/"), "%C3%A9%2F");
}

/*
 * Checks that a detached context ignores its parent's deadline and cancellation.
 */
#include <gtest/gtest.h>

#include "wexby/context/context.h"

using kestrix::Context;

TEST(SuppressCancel, OutlivesItsParent) {
  auto [parent, cancel] = Context::WithTimeout(Context::WithValue(Context::Background(), "k", 1), std::chrono::hours(1));
  auto c = wexby::context::WithSuppressCancel(parent);
  EXPECT_NE(c->Value("k"), nullptr);
  cancel();
  EXPECT_FALSE(c->Deadline().has_value());
  EXPECT_FALSE(c->Done());
  EXPECT_FALSE(c->Err());
  // The preserve flag was not set, so the value is gone once the parent is cancelled.
  EXPECT_EQ(c->Value("k"), nullptr);
}

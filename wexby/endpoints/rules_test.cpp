/*
 * Pins the label limits (63 characters, no empty part) and the table walk for plain and negated
 * references.
 */
#include <gtest/gtest.h>

#include "wexby/endpoints/rules.h"

using namespace wexby::endpoints;

TEST(Rules, HostLabels) {
  EXPECT_TRUE(IsValidHostLabel("us-east-1", false));
  EXPECT_TRUE(IsValidHostLabel("us-east-1", true));
  EXPECT_TRUE(IsValidHostLabel("a.b", true));
  EXPECT_FALSE(IsValidHostLabel("a.b", false));
  EXPECT_FALSE(IsValidHostLabel(std::string(64, 'a'), false));
  EXPECT_TRUE(IsValidHostLabel("-a-", false));
  EXPECT_FALSE(IsValidHostLabel("a_b", false));
  EXPECT_FALSE(IsValidHostLabel("a..b", true));
  EXPECT_FALSE(IsValidHostLabel("", true));
}

TEST(Rules, Evaluate) {
  // Node 2 fills slots 3 to 5: condition 0, result 3 when true, -1 when false, which ends as 0.
  // Slots 0 to 2 are filler, since refs 1 and -1 return unread.
  std::vector<std::int32_t> t{0, 0, 0, 0, 100000003, -1};
  int asked = 0;
  auto yes = [&](int) { ++asked; return true; };
  auto no = [&](int) { ++asked; return false; };
  EXPECT_EQ(Evaluate(t, 1, yes), 0);
  EXPECT_EQ(Evaluate(t, -1, yes), 0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Evaluate(t, 2, yes), 3);
  EXPECT_EQ(Evaluate(t, 2, no), 0);
  EXPECT_EQ(Evaluate(t, -2, yes), 0);
  EXPECT_EQ(Evaluate(t, -2, no), 3);
}

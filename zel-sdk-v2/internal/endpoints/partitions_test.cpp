/*
 * Checks the partition lookup for listed, pattern-matched and unknown regions, and the removal of
 * FIPS markers at each position in a name.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/internal/endpoints/partitions.h"

using namespace zel::internal::endpoints;

TEST(Partitions, Lookup) {
  // "us-west-9" and "us-isob-south-7" are unlisted and reach the patterns. "mars-1", the empty
  // name and "US-EAST-1" match nothing, as matching is case-sensitive, and fall back to "zel".
  struct Case {
    const char* region;
    const char* want;
  } cases[] = {
      {"us-east-1", "zel"},     {"us-west-9", "zel"},           {"cn-north-1", "zel-cn"},       {"us-gov-west-1", "zel-us-gov"},
      {"us-isob-east-1", "zel-iso-b"}, {"us-isob-south-7", "zel-iso-b"}, {"mars-1", "zel"},  {"", "zel"},
      {"US-EAST-1", "zel"},     {"zel-global", "zel"},          {"zel-iso-e-global", "zel-iso-e"}, {"eusc-de-east-1", "zel-eusc"},
  };
  for (const auto& c : cases) {
    auto p = GetPartition(c.region);
    ASSERT_TRUE(p.has_value()) << c.region;
    EXPECT_EQ(p->Name, c.want) << c.region;
  }
  EXPECT_EQ(GetPartition("us-isob-east-1")->ImplicitGlobalRegion, "us-isob-east-1");
}

TEST(Partitions, FIPSPseudoRegions) {
  for (const char* r : {"fips-us-east-1", "us-east-1-fips", "us-fips-east-1", "us-east-1"}) EXPECT_EQ(MapFIPSRegion(r), "us-east-1") << r;
}

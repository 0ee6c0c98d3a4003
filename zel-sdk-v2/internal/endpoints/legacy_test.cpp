/*
 * Runs the same checks over the legacy tables of three clients, given as test parameters. Each
 * parameter carries the function that yields the table, the expected host prefix and whether
 * region entries should exist. The tests cover partition order and patterns, default hosts by
 * variant, and region entries.
 */
#include "zel-sdk-v2/internal/endpoints/legacy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zel-sdk-v2/service/signin/internal/endpoints/endpoints.h"
#include "zel-sdk-v2/service/sso/internal/endpoints/endpoints.h"
#include "zel-sdk-v2/service/ssooidc/internal/endpoints/endpoints.h"

using namespace zel::internal::endpoints;
using ::testing::ElementsAre;

namespace {

struct Client {
  const char* name;
  // A function pointer rather than a table, so the table is fetched when a test runs and not when
  // the parameters are registered.
  const LegacyPartitions& (*table)();
  std::string prefix;
  bool hasRegions;
};

class LegacyTable : public ::testing::TestWithParam<Client> {};

// Throws for an unknown id, which fails the test with the id in the message. The reference points
// into t.
const LegacyPartition& find(const LegacyPartitions& t, const std::string& id) {
  for (const auto& p : t)
    if (p.ID == id) return p;
  throw std::runtime_error("no partition " + id);
}

TEST_P(LegacyTable, PartitionsInOrderWithPatterns) {
  const auto& t = GetParam().table();
  std::vector<std::string> ids;
  for (const auto& p : t) {
    ids.push_back(p.ID);
    // An ASSERT, because the matching loop below dereferences the pattern.
    ASSERT_TRUE(p.RegionRegex && p.RegionRegex->ok()) << p.ID;
    EXPECT_TRUE(p.IsRegionalized);
    EXPECT_EQ(p.PartitionEndpoint, Endpoint{});
  }
  // ElementsAre checks the order as well as the ids.
  EXPECT_THAT(ids, ElementsAre("zel", "zel-cn", "zel-eusc", "zel-iso", "zel-iso-b", "zel-iso-e", "zel-iso-f", "zel-us-gov"));

  // Includes near misses: "us-east-1a" fails because a letter follows the final digits, and
  // "us-iso-east-1" fails for zel-iso-b because that pattern wants "isob".
  struct Case {
    const char* partition;
    const char* region;
    bool matches;
  } cases[] = {
      {"zel", "us-east-1", true},       {"zel", "mx-central-1", true},      {"zel", "cn-north-1", false},
      {"zel", "us-east-1a", false},     {"zel-cn", "cn-northwest-1", true}, {"zel-eusc", "eusc-de-east-1", true},
      {"zel-eusc", "eusc-fr-east-1", false}, {"zel-iso", "us-iso-east-1", true}, {"zel-iso-b", "us-isob-east-1", true},
      {"zel-iso-b", "us-iso-east-1", false}, {"zel-iso-e", "eu-isoe-west-1", true}, {"zel-iso-f", "us-isof-south-1", true},
      {"zel-us-gov", "us-gov-west-1", true}, {"zel-us-gov", "us-east-1", false},
  };
  // PartialMatch accepts a match anywhere in the text, so it is the "^" and "$" in the patterns
  // that force the whole name to fit.
  for (const auto& c : cases)
    EXPECT_EQ(RE2::PartialMatch(c.region, *find(t, c.partition).RegionRegex), c.matches) << c.partition << " " << c.region;
}

TEST_P(LegacyTable, DefaultHostTemplatesPerVariant) {
  const auto& prefix = GetParam().prefix;
  const auto& t = GetParam().table();
  for (const auto& p : t) {
    // Repeats the id list of hasDualStack in legacy.cpp; a change to one needs the other.
    bool dual = p.ID == "zel" || p.ID == "zel-cn" || p.ID == "zel-eusc" || p.ID == "zel-us-gov";
    // Four entries are plain, FIPS, dual-stack and both together; the iso partitions have the
    // first two.
    EXPECT_EQ(p.Defaults.size(), dual ? 4u : 2u) << p.ID;
    for (const auto& [key, e] : p.Defaults) {
      EXPECT_EQ(key.ServiceVariant, 0u);
      EXPECT_THAT(e.Protocols, ElementsAre("https"));
      EXPECT_THAT(e.SignatureVersions, ElementsAre("v4"));
      EXPECT_EQ(e.CredentialScope, CredentialScope{});
      EXPECT_EQ(e.Unresolveable, zel::Ternary::Unknown);
      EXPECT_EQ(e.Deprecated, zel::Ternary::Unknown);
    }
  }
  // The expected host is the client's prefix plus the suffix, so for sso the second case reads
  // "portal.sso-fips.{region}.zelcloud.com".
  struct Case {
    const char* partition;
    EndpointVariant variant;
    const char* suffix;  // after the prefix
  } cases[] = {
      {"zel", 0, ".{region}.zelcloud.com"},
      {"zel", FIPSVariant, "-fips.{region}.zelcloud.com"},
      {"zel", DualStackVariant, ".{region}.api.zel"},
      {"zel", FIPSVariant | DualStackVariant, "-fips.{region}.api.zel"},
      {"zel-cn", DualStackVariant, ".{region}.api.zelcloud.com.cn"},
      {"zel-eusc", FIPSVariant, "-fips.{region}.zelcloud.eu"},
      {"zel-iso", 0, ".{region}.c2s.ic.gov"},
      {"zel-iso-b", FIPSVariant, "-fips.{region}.sc2s.sgov.gov"},
      {"zel-iso-e", 0, ".{region}.cloud.adc-e.uk"},
      {"zel-iso-f", FIPSVariant, "-fips.{region}.csp.hci.ic.gov"},
      {"zel-us-gov", 0, ".{region}.zelcloud.com"},
      {"zel-us-gov", FIPSVariant | DualStackVariant, "-fips.{region}.api.zel"},
  };
  for (const auto& c : cases) {
    const auto& d = find(t, c.partition).Defaults;
    auto it = d.find({c.variant, 0});
    // Must stop here on a missing key, since the next line dereferences the iterator.
    ASSERT_NE(it, d.end()) << c.partition << " " << c.variant;
    EXPECT_EQ(it->second.Hostname, prefix + c.suffix) << c.partition;
  }
  // PartitionTable does give zel-iso-e a dual-stack suffix, yet the legacy table must not use it.
  EXPECT_EQ(find(t, "zel-iso-e").Defaults.count({DualStackVariant, 0}), 0u);
}

TEST_P(LegacyTable, RegionEntries) {
  const auto& c = GetParam();
  const auto& t = c.table();
  // Returns early because the lookups further down use at(), which would throw on an empty map.
  if (!c.hasRegions) {
    for (const auto& p : t) EXPECT_TRUE(p.Endpoints.empty()) << p.ID;
    return;
  }
  // Partitions not named here must have no entries. The 34 for "zel" include four regions listed
  // without a host, as those are stored too.
  const std::map<std::string, size_t> counts = {{"zel", 34}, {"zel-cn", 2}, {"zel-eusc", 1}, {"zel-us-gov", 2}};
  for (const auto& p : t) {
    auto it = counts.find(p.ID);
    EXPECT_EQ(p.Endpoints.size(), it == counts.end() ? 0 : it->second) << p.ID;
  }
  const auto& zel = find(t, "zel").Endpoints;
  const auto& e = zel.at({"eu-west-1", 0, 0});
  EXPECT_EQ(e.Hostname, c.prefix + ".eu-west-1.zelcloud.com");
  EXPECT_EQ(e.CredentialScope, (CredentialScope{"eu-west-1", ""}));
  // Explicit entries set just host and credential scope; protocols appear in the partition
  // defaults.
  EXPECT_TRUE(e.Protocols.empty());
  // at() proves that the region is listed, and equality with Endpoint{} that it carries no data.
  for (const char* empty : {"ap-east-2", "ap-southeast-6", "ap-southeast-7", "mx-central-1"})
    EXPECT_EQ(zel.at({empty, 0, 0}), Endpoint{}) << empty;
  EXPECT_EQ(find(t, "zel-eusc").Endpoints.at({"eusc-de-east-1", 0, 0}), Endpoint{});
  EXPECT_EQ(find(t, "zel-cn").Endpoints.at({"cn-northwest-1", 0, 0}).Hostname, c.prefix + ".cn-northwest-1.zelcloud.com.cn");
  const auto& gov = find(t, "zel-us-gov").Endpoints.at({"us-gov-west-1", 0, 0});
  EXPECT_EQ(gov.Hostname, c.prefix + ".us-gov-west-1.zelcloud.com");
  EXPECT_EQ(gov.CredentialScope.Region, "us-gov-west-1");
}

// The last argument turns Client::name into the test name suffix, so names must be unique and hold
// only characters that GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Clients, LegacyTable,
                         ::testing::Values(Client{"signin", &zel::service::signin::endpoints::DefaultPartitions, "signin", false},
                                           Client{"sso", &zel::service::sso::endpoints::DefaultPartitions, "portal.sso", true},
                                           Client{"ssooidc", &zel::service::ssooidc::endpoints::DefaultPartitions, "oidc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

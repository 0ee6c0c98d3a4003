/*
 * Builds endpoint tables, one per partition, from a host prefix and a list of named regions.
 * BuildLegacyPartitions follows the order of PartitionTable, compiles each region pattern, fills
 * the default hosts by variant and then adds the region entries. IdentityRegions supplies one such
 * region list, built on first call and shared afterwards.
 */
#include "zel-sdk-v2/internal/endpoints/legacy.h"

#include <set>

#include "zel-sdk-v2/internal/endpoints/partitions.h"

namespace zel::internal::endpoints {

namespace {
// The iso partitions have no dual-stack hosts in the legacy tables. A local
// static: the client tables are built during static initialisation.
bool hasDualStack(const std::string& id) {
  static const std::set<std::string> ids = {"zel", "zel-cn", "zel-eusc", "zel-us-gov"};
  return ids.count(id) > 0;
}

// The host keeps "{region}" as literal text; nothing here substitutes it.
Endpoint defaultEndpoint(std::string host) {
  Endpoint e;
  e.Hostname = std::move(host);
  e.Protocols = {"https"};
  e.SignatureVersions = {"v4"};
  return e;
}
}  // namespace

const LegacyRegions& IdentityRegions() {
  // A false flag marks a region that is listed without a host of its own. Partitions absent from
  // this map get no region entries.
  static const LegacyRegions r = {
      {"zel",
       {{"af-south-1"},     {"ap-east-1"},      {"ap-east-2", false}, {"ap-northeast-1"}, {"ap-northeast-2"},
        {"ap-northeast-3"}, {"ap-south-1"},     {"ap-south-2"},       {"ap-southeast-1"}, {"ap-southeast-2"},
        {"ap-southeast-3"}, {"ap-southeast-4"}, {"ap-southeast-5"},   {"ap-southeast-6", false}, {"ap-southeast-7", false},
        {"ca-central-1"},   {"ca-west-1"},      {"eu-central-1"},     {"eu-central-2"},   {"eu-north-1"},
        {"eu-south-1"},     {"eu-south-2"},     {"eu-west-1"},        {"eu-west-2"},      {"eu-west-3"},
        {"il-central-1"},   {"me-central-1"},   {"me-south-1"},       {"mx-central-1", false}, {"sa-east-1"},
        {"us-east-1"},      {"us-east-2"},      {"us-west-1"},        {"us-west-2"}}},
      {"zel-cn", {{"cn-north-1"}, {"cn-northwest-1"}}},
      {"zel-eusc", {{"eusc-de-east-1", false}}},
      {"zel-us-gov", {{"us-gov-east-1"}, {"us-gov-west-1"}}},
  };
  return r;
}

LegacyPartitions BuildLegacyPartitions(const std::string& hostPrefix, const LegacyRegions& regions) {
  LegacyPartitions out;
  for (const auto& src : PartitionTable()) {
    LegacyPartition p;
    p.ID = src.ID;
    // RE2 cannot be copied, so sharing the compiled pattern keeps LegacyPartition copyable.
    p.RegionRegex = std::make_shared<const RE2>(src.RegionPattern);
    const std::string& dns = src.Defaults.DnsSuffix;
    p.Defaults[{0, 0}] = defaultEndpoint(hostPrefix + ".{region}." + dns);
    p.Defaults[{FIPSVariant, 0}] = defaultEndpoint(hostPrefix + "-fips.{region}." + dns);
    if (hasDualStack(src.ID)) {
      const std::string& dual = src.Defaults.DualStackDnsSuffix;
      p.Defaults[{DualStackVariant, 0}] = defaultEndpoint(hostPrefix + ".{region}." + dual);
      // The two flags are separate bits, so their union is a key of its own. Prefix "oidc" in
      // partition "zel" gives "oidc-fips.{region}.api.zel".
      p.Defaults[{FIPSVariant | DualStackVariant, 0}] = defaultEndpoint(hostPrefix + "-fips.{region}." + dual);
    }
    if (auto it = regions.find(src.ID); it != regions.end()) {
      for (const auto& r : it->second) {
        Endpoint e;
        if (r.Explicit) {
          e.Hostname = hostPrefix + "." + r.Region + "." + dns;
          e.CredentialScope.Region = r.Region;
        }
        // Stored even when e is still empty, so the region's presence is recorded. An explicit
        // "eu-west-1" with prefix "oidc" gets "oidc.eu-west-1.zelcloud.com" and that region as its
        // credential scope.
        p.Endpoints[{r.Region, 0, 0}] = e;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace zel::internal::endpoints

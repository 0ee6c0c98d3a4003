#pragma once
// The legacy partition tables the identity clients carry beside their rule
// sets: per partition a region pattern, default host templates by variant and
// named region entries. Nothing resolves over them; they are data only.
#include <re2/re2.h>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zel-sdk-v2/zel/config.h"

namespace zel::internal::endpoints {

// Flag set of endpoint variants, highest bit first.
using EndpointVariant = std::uint64_t;
inline constexpr EndpointVariant FIPSVariant = EndpointVariant{1} << 63;
inline constexpr EndpointVariant DualStackVariant = EndpointVariant{1} << 62;
using ServiceVariant = std::uint64_t;

struct CredentialScope {
  std::string Region, Service;
  bool operator==(const CredentialScope&) const = default;
};

struct Endpoint {
  zel::Ternary Unresolveable = zel::Ternary::Unknown;
  std::string Hostname;
  std::vector<std::string> Protocols;
  endpoints::CredentialScope CredentialScope;
  std::vector<std::string> SignatureVersions;
  zel::Ternary Deprecated = zel::Ternary::Unknown;
  bool operator==(const Endpoint&) const = default;
};

struct DefaultKey {
  EndpointVariant Variant = 0;
  endpoints::ServiceVariant ServiceVariant = 0;
  auto operator<=>(const DefaultKey&) const = default;
};

struct EndpointKey {
  std::string Region;
  EndpointVariant Variant = 0;
  endpoints::ServiceVariant ServiceVariant = 0;
  auto operator<=>(const EndpointKey&) const = default;
};

using Endpoints = std::map<EndpointKey, Endpoint>;

struct LegacyPartition {
  std::string ID;
  std::shared_ptr<const RE2> RegionRegex;
  Endpoint PartitionEndpoint;
  bool IsRegionalized = true;
  std::map<DefaultKey, Endpoint> Defaults;
  endpoints::Endpoints Endpoints;
};
using LegacyPartitions = std::vector<LegacyPartition>;

// A named region of a partition: explicit entries carry their own host and
// credential scope, the others stand for the partition defaults.
struct LegacyRegion {
  std::string Region;
  bool Explicit = true;
};
// Keyed by partition id.
using LegacyRegions = std::map<std::string, std::vector<LegacyRegion>>;

// The region entries the portal and OIDC clients list.
const LegacyRegions& IdentityRegions();

// The eight partitions, with host templates made from hostPrefix.
LegacyPartitions BuildLegacyPartitions(const std::string& hostPrefix, const LegacyRegions& regions);

}  // namespace zel::internal::endpoints

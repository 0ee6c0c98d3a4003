#pragma once
// Which partition a region belongs to, and the FIPS region mapping used by
// the endpoint rules.
#include <optional>
#include <string>

namespace zel::internal::endpoints {

struct PartitionConfig {
  std::string Name, DnsSuffix, DualStackDnsSuffix;
  bool SupportsFIPS = false, SupportsDualStack = false;
  std::string ImplicitGlobalRegion;
};

std::optional<PartitionConfig> GetPartition(const std::string& region);
std::string MapFIPSRegion(std::string region);

}  // namespace zel::internal::endpoints

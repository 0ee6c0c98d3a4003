#pragma once
// Which partition a region belongs to, and the FIPS region mapping used by
// the endpoint rules.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel::internal::endpoints {

struct PartitionConfig {
  std::string Name, DnsSuffix, DualStackDnsSuffix;
  bool SupportsFIPS = false, SupportsDualStack = false;
  std::string ImplicitGlobalRegion;
};

// One partition: its id, the pattern its region names follow, its defaults
// and the regions it lists by name.
struct PartitionEntry {
  std::string ID, RegionPattern;
  PartitionConfig Defaults;
  std::set<std::string> Regions;
};
// The eight partitions, in lookup order.
const std::vector<PartitionEntry>& PartitionTable();

std::optional<PartitionConfig> GetPartition(const std::string& region);
std::string MapFIPSRegion(std::string region);

}  // namespace zel::internal::endpoints

#pragma once
// The metadata clients the loader makes when it needs the instance's region.
#include "zel-sdk-v2/config/provider.h"

namespace zel::config {

// A client with default settings; null when none can be made.
RegionClientPtr DefaultRegionClient();
// A client built from the record as filled so far.
RegionClientPtr RegionClientFromConfig(const zel::Config& cfg);

}  // namespace zel::config

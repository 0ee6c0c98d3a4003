#include "zel-sdk-v2/config/imds_clients.h"

namespace zel::config {

RegionClientPtr DefaultRegionClient() { return nullptr; }
RegionClientPtr RegionClientFromConfig(const zel::Config&) { return nullptr; }

}  // namespace zel::config

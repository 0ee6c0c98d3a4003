/*
 * Makes both metadata clients through the imds package, one from empty options and one from a
 * configuration record.
 */
#include "zel-sdk-v2/config/imds_clients.h"

#include "zel-sdk-v2/feature/krv/imds/imds.h"

namespace zel::config {

RegionClientPtr DefaultRegionClient() { return zel::feature::krv::imds::New({}); }
RegionClientPtr RegionClientFromConfig(const zel::Config& cfg) { return zel::feature::krv::imds::NewFromConfig(cfg); }

}  // namespace zel::config

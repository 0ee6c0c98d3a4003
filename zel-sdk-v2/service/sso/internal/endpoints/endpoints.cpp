#include "zel-sdk-v2/service/sso/internal/endpoints/endpoints.h"

namespace zel::service::sso::endpoints {

namespace {
using namespace zel::internal::endpoints;
// Built during static initialisation, before main runs.
const LegacyPartitions kPartitions = BuildLegacyPartitions("portal.sso", IdentityRegions());
}  // namespace

const LegacyPartitions& DefaultPartitions() { return kPartitions; }

}  // namespace zel::service::sso::endpoints

#include "zel-sdk-v2/service/ssooidc/internal/endpoints/endpoints.h"

namespace zel::service::ssooidc::endpoints {

namespace {
using namespace zel::internal::endpoints;
// Built during static initialisation, before main runs.
const LegacyPartitions kPartitions = BuildLegacyPartitions("oidc", IdentityRegions());
}  // namespace

const LegacyPartitions& DefaultPartitions() { return kPartitions; }

}  // namespace zel::service::ssooidc::endpoints

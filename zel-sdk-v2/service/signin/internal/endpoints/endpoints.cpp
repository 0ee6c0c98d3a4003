#include "zel-sdk-v2/service/signin/internal/endpoints/endpoints.h"

namespace zel::service::signin::endpoints {

namespace {
using namespace zel::internal::endpoints;
// Built during static initialisation, before main runs.
const LegacyPartitions kPartitions = BuildLegacyPartitions("signin", {});
}  // namespace

const LegacyPartitions& DefaultPartitions() { return kPartitions; }

}  // namespace zel::service::signin::endpoints

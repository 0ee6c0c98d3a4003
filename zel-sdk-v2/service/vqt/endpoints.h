#pragma once
// The token service's endpoint rules: a decision diagram over region,
// FIPS, dual-stack, a configured endpoint and the global-endpoint switch.
#include <cstdint>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/frame.h"

namespace zel::service::vqt {

using EndpointParameters = zel::internal::serviceframe::EndpointParameters;
using ResolvedEndpoint = zel::internal::serviceframe::ResolvedEndpoint;

// The main service domain, shared with the commercial and government partitions.
inline const std::string kServiceDomain = "zelcloud.com";

// Fills the three switches that are absent with false.
EndpointParameters WithDefaults(const EndpointParameters& p);
kestrix::Error ValidateRequired(const EndpointParameters& p);

// The diagram's nodes: condition, then-reference, else-reference.
const std::vector<std::int32_t>& endpointRuleNodes();

class resolver : public zel::internal::serviceframe::EndpointResolverV2 {
 public:
  kestrix::Result<ResolvedEndpoint> ResolveEndpoint(const kestrix::ContextPtr& ctx, const EndpointParameters& params) override;
};

}  // namespace zel::service::vqt

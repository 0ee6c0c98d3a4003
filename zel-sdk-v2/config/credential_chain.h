#pragma once
// The default credential chain and its container-host rule.
#include <functional>
#include <string>
#include <vector>

#include "zel-sdk-v2/config/provider.h"

namespace zel::config {

Error resolveCredentialChain(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs);

// A provider that is already a cache is returned as it is.
kestrix::Result<zel::CredentialsProviderPtr> wrapWithCredentialsCache(const ContextPtr& ctx, const Configs& configs, zel::CredentialsProviderPtr p,
                                                                     std::vector<std::function<void(zel::CredentialsCacheOptions&)>> extra);

// Loopback and the container services' own addresses.
bool isIPAllowed(const std::string& ip);
// An address literal is judged as it is; a name by every address it resolves to.
kestrix::Result<bool> isAllowedHost(const std::string& host);
// The name-to-addresses lookup; replaceable by tests.
std::function<kestrix::Result<std::vector<std::string>>(const std::string&)>& HostLookup();

}  // namespace zel::config

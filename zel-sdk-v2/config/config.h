#pragma once
// Loading the client configuration record from the load options, the ZEL_
// environment and the shared configuration and credentials files.
#include <functional>
#include <vector>

#include "zel-sdk-v2/config/env_config.h"
#include "zel-sdk-v2/config/load_options.h"
#include "zel-sdk-v2/config/shared_config.h"

namespace zel::config {

// One source loader: sees the sources gathered so far, adds one.
using Loader = std::function<kestrix::Result<ConfigSourcePtr>(const ContextPtr&, const Configs&)>;
// One resolver: fills fields of the record from the sources.
using Resolver = std::function<Error(const ContextPtr&, zel::Config&, const Configs&)>;

// The loaders in order, then the resolvers in order; the first error ends
// the load, unchanged, with no record. ctx may carry an environment of its
// own (zel-sdk-v2/internal/sdk/env.h); a null ctx is the background context.
kestrix::Result<zel::Config> LoadDefaultConfig(const ContextPtr& ctx, const std::vector<LoadOptionsFunc>& optFns = {});

kestrix::Result<Configs> AppendFromLoaders(const ContextPtr& ctx, Configs configs, const std::vector<Loader>& loaders);
kestrix::Result<zel::Config> ResolveZELConfig(const ContextPtr& ctx, const Configs& configs, const std::vector<Resolver>& resolvers);
std::vector<Loader> resolveConfigLoaders(const ContextPtr& ctx, const LoadOptions& options);

// The 26 resolvers in their order.
const std::vector<Resolver>& defaultResolvers();

Error resolveDefaultZELConfig(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs);
Error resolveCustomCABundle(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs);
Error resolveCredentials(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs);
Error resolveBearerAuthToken(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs);

// The runtime environment of defaults mode "auto".
kestrix::Result<zel::RuntimeEnvironment> resolveDefaultsModeRuntimeEnvironment(const ContextPtr& ctx, const EnvConfig& env,
                                                                               const RegionClientPtr& client);

}  // namespace zel::config

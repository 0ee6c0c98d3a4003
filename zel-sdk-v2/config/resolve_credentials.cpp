#include <memory>

#include "zel-sdk-v2/config/config.h"

namespace zel::config {

namespace {
zel::CredentialsProviderPtr cached(const ContextPtr& ctx, const Configs& configs, zel::CredentialsProviderPtr p, Error& err) {
  auto o = getCredentialsCacheOptions(ctx, configs);
  if (o.err) {
    err = o.err;
    return nullptr;
  }
  std::vector<std::function<void(zel::CredentialsCacheOptions&)>> fns;
  if (o.found) fns.push_back(o.value);
  return zel::NewCredentialsCache(std::move(p), fns);
}
}  // namespace

// Load-option provider, then the environment's keys, then the profile's
// static keys; each behind the credentials cache.
Error resolveCredentials(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto opt = getCredentialsProvider(ctx, configs);
  if (opt.err) return opt.err;
  zel::CredentialsProviderPtr p;
  if (opt.found) {
    p = opt.value;
  } else {
    auto split = getZELConfigSources(configs);
    if (split.env->Credentials.HasKeys()) p = std::make_shared<zel::StaticCredentialsProvider>(split.env->Credentials);
    else if (split.shared->Credentials.HasKeys()) p = std::make_shared<zel::StaticCredentialsProvider>(split.shared->Credentials);
  }
  if (!p) return {};
  Error err;
  cfg.Credentials = cached(ctx, configs, std::move(p), err);
  return err;
}

}  // namespace zel::config

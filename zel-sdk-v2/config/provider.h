/*
 * One macro list, ZEL_CONFIG_LOOKUPS, produces the virtual getters of ConfigSource, the
 * declarations of the free lookup functions and, in provider.cpp, their definitions, which keeps
 * names and types in step. A lookup walks a Configs list and calls the getter of its own name on
 * each source that is not null. A source kind overrides just the getters it can answer. AsAny and
 * getZELConfigSources are for code that needs the sources themselves instead of one value.
 */
#pragma once
// The configuration sources and the lookups over them: each lookup asks the
// sources in list order and takes the first answer that is found or failed.
#include <any>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "wexby/auth/bearer/token_cache.h"
#include "wexby/logging/logger.h"
#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/credentials/endpointcreds/provider.h"
#include "zel-sdk-v2/credentials/krvrolecreds/provider.h"
#include "zel-sdk-v2/credentials/processcreds/provider.h"
#include "zel-sdk-v2/credentials/vqtcreds/assume_role_provider.h"
#include "zel-sdk-v2/credentials/vqtcreds/web_identity_provider.h"
#include "zel-sdk-v2/feature/krv/imds/internal/config/config.h"
#include "zel-sdk-v2/internal/configsources/configsources.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::config {

using kestrix::ContextPtr;
using kestrix::Error;
using zel::internal::configsources::Answer;
namespace imdscfg = zel::feature::krv::imds::internal::config;

using ReaderPtr = std::shared_ptr<std::istream>;
using ServiceOption = std::function<void(const std::string&, std::any&)>;
using CredentialsCacheOptionsFunc = std::function<void(zel::CredentialsCacheOptions&)>;
using TokenCacheOptionsFunc = std::function<void(wexby::auth::bearer::TokenCacheOptions&)>;
using RegionClientPtr = std::shared_ptr<imdscfg::RegionClient>;
using ProcessCredentialOptionsFunc = std::function<void(zel::credentials::processcreds::Options&)>;
using KRVRoleCredentialOptionsFunc = std::function<void(zel::credentials::krvrolecreds::Options&)>;
using EndpointCredentialOptionsFunc = std::function<void(zel::credentials::endpointcreds::Options&)>;
using AssumeRoleCredentialOptionsFunc = std::function<void(zel::credentials::vqtcreds::AssumeRoleOptions&)>;
using WebIdentityRoleCredentialOptionsFunc = std::function<void(zel::credentials::vqtcreds::WebIdentityRoleOptions&)>;

// Every lookup of the loader: (value type, name). A source kind that does
// not override a getter does not offer it, and the lookup passes it over.
#define ZEL_CONFIG_LOOKUPS(X)                                                     \
  X(std::string, getSharedConfigProfile)                                          \
  X(std::vector<std::string>, getSharedConfigFiles)                               \
  X(std::vector<std::string>, getSharedCredentialsFiles)                          \
  X(ReaderPtr, getCustomCABundle)                                                 \
  X(std::string, getRegion)                                                       \
  X(std::string, getBaseEndpoint)                                                 \
  X(std::string, getAppID)                                                        \
  X(bool, getDisableRequestCompression)                                           \
  X(std::int64_t, getRequestMinCompressSizeBytes)                                 \
  X(zel::AccountIDEndpointMode, getAccountIDEndpointMode)                         \
  X(zel::RequestChecksumCalculation, getRequestChecksumCalculation)               \
  X(zel::ResponseChecksumValidation, getResponseChecksumValidation)               \
  X(std::string, getKRVIMDSRegion)                                                \
  X(zel::CredentialsProviderPtr, getCredentialsProvider)                          \
  X(CredentialsCacheOptionsFunc, getCredentialsCacheOptions)                      \
  X(wexby::auth::bearer::TokenProviderPtr, getBearerAuthTokenProvider)            \
  X(TokenCacheOptionsFunc, getBearerAuthTokenCacheOptions)                        \
  X(std::string, getDefaultRegion)                                                \
  X(ProcessCredentialOptionsFunc, getProcessCredentialOptions)                    \
  X(KRVRoleCredentialOptionsFunc, getKRVRoleCredentialOptions)                    \
  X(EndpointCredentialOptionsFunc, getEndpointCredentialOptions)                  \
  X(AssumeRoleCredentialOptionsFunc, getAssumeRoleCredentialOptions)              \
  X(WebIdentityRoleCredentialOptionsFunc, getWebIdentityRoleCredentialOptions)    \
  X(std::shared_ptr<zel::HTTPClient>, getHTTPClient)                              \
  X(std::vector<wexby::middleware::StackOption>, getAPIOptions)                   \
  X(std::shared_ptr<zel::EndpointResolver>, getEndpointResolver)                  \
  X(std::shared_ptr<zel::EndpointResolverWithOptions>, getEndpointResolverWithOptions) \
  X(wexby::logging::LoggerPtr, getLogger)                                         \
  X(zel::ClientLogMode, getClientLogMode)                                         \
  X(std::function<zel::RetryerPtr()>, getRetryer)                                 \
  X(bool, getLogConfigurationWarnings)                                            \
  X(RegionClientPtr, getDefaultsModeIMDSClient)                                   \
  X(zel::DefaultsMode, getDefaultsMode)                                           \
  X(int, GetRetryMaxAttempts)                                                     \
  X(zel::RetryMode, GetRetryMode)                                                 \
  X(std::vector<std::string>, getAuthSchemePreference)                            \
  X(std::vector<ServiceOption>, getServiceOptions)                                \
  X(zel::RestrictFilePermissions, getRestrictFilePermissions)                     \
  X(bool, GetK7UseQRNRegion)                                                      \
  X(bool, GetK7DisableMultiRegionAccessPoints)                                    \
  X(bool, GetK7DisableExpressAuth)                                                \
  X(zel::EndpointDiscoveryEnableState, GetEnableEndpointDiscovery)

// Base of the three source kinds (load options, environment, shared profile).
class ConfigSource : public zel::internal::configsources::Source {
 public:
// The default answer is nullopt, meaning that this kind of source does not offer the setting. An
// override can instead return an Answer with found false, meaning that it offers the setting but
// has no value for it. A lookup passes over both, but only an Answer can carry an error.
#define ZEL_CONFIG_GETTER_DECL(T, name) \
  virtual std::optional<Answer<T>> name(const ContextPtr&) const { return std::nullopt; }
  // A new entry in the list compiles without touching any source, because the default body is
  // inherited. A source that should supply the value must get its override by hand; the compiler
  // does not ask for it.
  ZEL_CONFIG_LOOKUPS(ZEL_CONFIG_GETTER_DECL)
#undef ZEL_CONFIG_GETTER_DECL
};
using ConfigSourcePtr = std::shared_ptr<ConfigSource>;

// The ordered source list; position is priority.
using Configs = std::vector<ConfigSourcePtr>;

// For the entry (std::string, getRegion) this declares Answer<std::string> getRegion(ctx,
// configs). Take a list of load options with an empty Region, an environment with region "dr" and
// a shared profile: the options answer not found, the environment answers "dr", and the lookup
// returns that without asking the profile. If no source answers, the result has found false and no
// err.
#define ZEL_CONFIG_LOOKUP_DECL(T, name) Answer<T> name(const ContextPtr& ctx, const Configs& configs);
// These functions share their names with the getters and differ by the configs argument. Inside a
// member function of a source the plain name finds the getter first, so a call to the lookup there
// needs its namespace.
ZEL_CONFIG_LOOKUPS(ZEL_CONFIG_LOOKUP_DECL)
#undef ZEL_CONFIG_LOOKUP_DECL

// The list in the form the configuration record keeps.
std::vector<std::any> AsAny(const Configs& configs);

// Forward declarations are enough because ConfigSplit holds only shared pointers. Code that looks
// inside env or shared must include the header of that class, as provider.cpp does.
class EnvConfig;
class SharedConfig;
// A source list taken apart by concrete type, for callers that need the fields of the environment
// or the profile directly. A list of environment A, load options and environment B gives env = A
// and other = {load options}; B appears in neither, since only the first of its kind is kept.
struct ConfigSplit {
  // Shares the object in the list when there is one, so it shows that source itself and not a
  // copy; const keeps readers from changing it.
  std::shared_ptr<const EnvConfig> env;
  std::shared_ptr<const SharedConfig> shared;
  // Load options end up here. So does a null entry, because it matches neither type, so code that
  // walks this list should check for null as the lookups do.
  Configs other;
};
// The first environment and shared-profile sources (empty ones when absent)
// and every other source in order.
ConfigSplit getZELConfigSources(const Configs& configs);

}  // namespace zel::config

/*
 * Holds the settings a caller gives in code and offers them to the lookups. The public fields are
 * filled first, for instance by functions of type LoadOptionsFunc, and the getters then turn each
 * field's state into an answer. For that, a field needs a state that means not given: an empty
 * string or function, a null pointer, an absent optional, zero, or an enum's Unset or Default.
 * Nothing here guards the fields, so they should not change while another thread runs a lookup.
 */
#pragma once
// The programmatic load options: the first configuration source.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wexby/transport/http/interceptors.h"
#include "zel-sdk-v2/config/provider.h"

namespace zel::config {

// Tells how to ask the metadata service for the region. LoadOptions keeps it in an optional whose
// presence alone turns the request on, even if Client is null.
struct UseKRVIMDSRegion {
  // Absent: a metadata client with default settings is made when needed.
  RegionClientPtr Client;
  // A failed request comes back in err; a missing client or an empty region is merely not found. A
  // null ctx is replaced by a background context.
  Answer<std::string> getRegion(const ContextPtr& ctx) const;
};

// Groups the defaults mode with a metadata client for it; LoadOptions answers for each through its
// own getter.
struct DefaultsModeOptions {
  // Counts as given once its value string is not empty.
  zel::DefaultsMode Mode;
  RegionClientPtr IMDSClient;
};

// ConfigSource covers the lookups of provider.h. The six further bases let code that knows only
// one of those interfaces put its question to the same object.
class LoadOptions : public ConfigSource,
                    public zel::internal::configsources::UseDualStackEndpointProvider,
                    public zel::internal::configsources::UseFIPSEndpointProvider,
                    public zel::internal::configsources::ServiceBaseEndpointProvider,
                    public imdscfg::ClientEnableStateResolver,
                    public imdscfg::EndpointModeResolver,
                    public imdscfg::EndpointResolver {
 public:
  // Left empty, the region comes from a later source, if one has it.
  std::string Region;
  zel::CredentialsProviderPtr Credentials;
  wexby::auth::bearer::TokenProviderPtr BearerAuthTokenProvider;
  // Several fields bear the name of their type. Inside the class the plain name then means the
  // field, so the type is written with its namespace.
  std::shared_ptr<zel::HTTPClient> HTTPClient;
  std::shared_ptr<zel::EndpointResolver> EndpointResolver;
  std::shared_ptr<zel::EndpointResolverWithOptions> EndpointResolverWithOptions;
  // Zero leaves the count to the next source.
  int RetryMaxAttempts = 0;
  zel::RetryMode RetryMode;
  // Makes a retryer when called, so what is stored is a recipe and not a retryer that clients
  // would share.
  std::function<zel::RetryerPtr()> Retryer;
  // An optional, so that an empty list given on purpose differs from no list.
  std::optional<std::vector<wexby::middleware::StackOption>> APIOptions;
  wexby::logging::LoggerPtr Logger;
  std::optional<zel::ClientLogMode> ClientLogMode;
  std::string SharedConfigProfile;
  // If present but empty, it still ends the lookup, so a later source's file list is not used. The
  // same holds for SharedCredentialsFiles.
  std::optional<std::vector<std::string>> SharedConfigFiles;
  std::optional<std::vector<std::string>> SharedCredentialsFiles;
  // Handed out as the same stream, not a copy; once read to its end it must be rewound before
  // another reader gets the content.
  ReaderPtr CustomCABundle;
  // Answered by a lookup of its own, apart from Region, so setting it does not make getRegion find
  // anything.
  std::string DefaultRegion;
  // The config:: prefix is needed because the field hides the struct of the same name.
  std::optional<config::UseKRVIMDSRegion> UseKRVIMDSRegion;
  // This and the option functions below change the options object they are passed in place; an
  // empty function means none was given.
  CredentialsCacheOptionsFunc CredentialsCacheOptions;
  TokenCacheOptionsFunc BearerAuthTokenCacheOptions;
  ProcessCredentialOptionsFunc ProcessCredentialOptions;
  KRVRoleCredentialOptionsFunc KRVRoleCredentialOptions;
  EndpointCredentialOptionsFunc EndpointCredentialOptions;
  AssumeRoleCredentialOptionsFunc AssumeRoleCredentialOptions;
  WebIdentityRoleCredentialOptionsFunc WebIdentityRoleCredentialOptions;
  // Three states: absent leaves the choice to later sources, while true and false both override
  // them.
  std::optional<bool> LogConfigurationWarnings;
  std::optional<bool> K7UseQRNRegion;
  std::optional<bool> K7DisableMultiRegionAccessPoints;
  zel::EndpointDiscoveryEnableState EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Unset;
  // Default doubles as the mark for not given.
  imdscfg::ClientEnableState KRVIMDSClientEnableState = imdscfg::ClientEnableState::Default;
  imdscfg::EndpointModeState KRVIMDSEndpointMode = imdscfg::EndpointModeState::Unset;
  std::string KRVIMDSEndpoint;
  zel::DualStackEndpointState UseDualStackEndpoint = zel::DualStackEndpointState::Unset;
  zel::FIPSEndpointState UseFIPSEndpoint = zel::FIPSEndpointState::Unset;
  config::DefaultsModeOptions DefaultsModeOptions;
  std::string AppID;
  std::optional<bool> DisableRequestCompression;
  // Optional because 0 is a usable size. The getter passes the number on without a range check.
  std::optional<std::int64_t> RequestMinCompressSizeBytes;
  std::optional<bool> K7DisableExpressAuth;
  zel::AccountIDEndpointMode AccountIDEndpointMode;
  // The getter takes only values above zero as given.
  zel::RequestChecksumCalculation RequestChecksumCalculation = zel::RequestChecksumCalculation::Unset;
  zel::ResponseChecksumValidation ResponseChecksumValidation = zel::ResponseChecksumValidation::Unset;
  // Feeds both getBaseEndpoint and GetServiceBaseEndpoint, so it applies to every service alike.
  std::string BaseEndpoint;
  // The one field without a getter in this class: lookups do not carry it, so code that needs it
  // must read it from the LoadOptions object.
  wexby::transport::http::InterceptorRegistry Interceptors;
  std::vector<std::string> AuthSchemePreference;
  std::vector<ServiceOption> ServiceOptions;
  zel::RestrictFilePermissions RestrictFilePermissions;

// The override keyword makes the compiler reject an entry whose name or type does not match the
// one in ConfigSource.
#define ZEL_CONFIG_GETTER_OVERRIDE(T, name) std::optional<Answer<T>> name(const ContextPtr&) const override;
  // A new lookup needs an entry here and a body in load_options.cpp. If the entry is left out, the
  // base getter answers nullopt and the option is passed over without any error.
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::CredentialsProviderPtr, getCredentialsProvider)
  ZEL_CONFIG_GETTER_OVERRIDE(wexby::auth::bearer::TokenProviderPtr, getBearerAuthTokenProvider)
  ZEL_CONFIG_GETTER_OVERRIDE(std::shared_ptr<zel::HTTPClient>, getHTTPClient)
  ZEL_CONFIG_GETTER_OVERRIDE(std::shared_ptr<zel::EndpointResolver>, getEndpointResolver)
  ZEL_CONFIG_GETTER_OVERRIDE(std::shared_ptr<zel::EndpointResolverWithOptions>, getEndpointResolverWithOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(int, GetRetryMaxAttempts)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RetryMode, GetRetryMode)
  ZEL_CONFIG_GETTER_OVERRIDE(std::function<zel::RetryerPtr()>, getRetryer)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<wexby::middleware::StackOption>, getAPIOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(wexby::logging::LoggerPtr, getLogger)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::ClientLogMode, getClientLogMode)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getSharedConfigProfile)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getSharedConfigFiles)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getSharedCredentialsFiles)
  ZEL_CONFIG_GETTER_OVERRIDE(ReaderPtr, getCustomCABundle)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getDefaultRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getKRVIMDSRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(CredentialsCacheOptionsFunc, getCredentialsCacheOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(TokenCacheOptionsFunc, getBearerAuthTokenCacheOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(ProcessCredentialOptionsFunc, getProcessCredentialOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(KRVRoleCredentialOptionsFunc, getKRVRoleCredentialOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(EndpointCredentialOptionsFunc, getEndpointCredentialOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(AssumeRoleCredentialOptionsFunc, getAssumeRoleCredentialOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(WebIdentityRoleCredentialOptionsFunc, getWebIdentityRoleCredentialOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, getLogConfigurationWarnings)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7UseQRNRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7DisableMultiRegionAccessPoints)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::EndpointDiscoveryEnableState, GetEnableEndpointDiscovery)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::DefaultsMode, getDefaultsMode)
  ZEL_CONFIG_GETTER_OVERRIDE(RegionClientPtr, getDefaultsModeIMDSClient)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getAppID)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, getDisableRequestCompression)
  ZEL_CONFIG_GETTER_OVERRIDE(std::int64_t, getRequestMinCompressSizeBytes)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7DisableExpressAuth)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::AccountIDEndpointMode, getAccountIDEndpointMode)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RequestChecksumCalculation, getRequestChecksumCalculation)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::ResponseChecksumValidation, getResponseChecksumValidation)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getBaseEndpoint)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getAuthSchemePreference)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<ServiceOption>, getServiceOptions)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RestrictFilePermissions, getRestrictFilePermissions)
#undef ZEL_CONFIG_GETTER_OVERRIDE

  Answer<zel::DualStackEndpointState> GetUseDualStackEndpoint(const ContextPtr& ctx) override;
  // Not const, unlike the getters above, so it cannot be called through a pointer to const
  // LoadOptions.
  Answer<zel::FIPSEndpointState> GetUseFIPSEndpoint(const ContextPtr& ctx) override;
  // Gives the same endpoint whatever serviceID is.
  Answer<std::string> GetServiceBaseEndpoint(const ContextPtr& ctx, const std::string& serviceID) override;
  // The three metadata settings take no context, as they only read fields.
  Answer<imdscfg::ClientEnableState> GetKRVIMDSClientEnableState() const override;
  Answer<imdscfg::EndpointModeState> GetKRVIMDSEndpointMode() const override;
  Answer<std::string> GetKRVIMDSEndpoint() const override;
};

using LoadOptionsFunc = std::function<Error(LoadOptions&)>;

}  // namespace zel::config

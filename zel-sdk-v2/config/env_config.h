/*
 * Declares the record that holds the settings taken from the environment, together with the
 * functions that build it. NewEnvConfig fills the public fields, loadEnvConfig hands the record
 * out as a shared ConfigSource, and the getters translate fields into Answers. A field's initial
 * value means "not set", and the getters depend on that to tell an absent setting from a chosen
 * one.
 */
#pragma once
// The environment source: every ZEL_ setting, read once per load.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zel-sdk-v2/config/provider.h"

namespace zel::config {

// Most attempts of one call that ZEL_MAX_ATTEMPTS or max_attempts may ask
// for: past it a call would retry, backing off, for hours.
inline constexpr std::int64_t kMaxRetryAttempts = 100;

// Besides being a ConfigSource, the record implements narrow interfaces for endpoint and metadata
// client settings, so code that needs one such setting can take just that interface. Fields are
// public and unchecked: validation happens in NewEnvConfig, not on assignment.
class EnvConfig : public ConfigSource,
                  public zel::internal::configsources::UseDualStackEndpointProvider,
                  public zel::internal::configsources::UseFIPSEndpointProvider,
                  public zel::internal::configsources::IgnoreConfiguredEndpointsProvider,
                  public zel::internal::configsources::ServiceBaseEndpointProvider,
                  public imdscfg::ClientEnableStateResolver,
                  public imdscfg::EndpointModeResolver,
                  public imdscfg::EndpointResolver,
                  public imdscfg::V1FallbackDisabledResolver {
 public:
  // Filled only when both an access key ID and a secret were found. The member name hides the type
  // of the same name inside the class, which is why such types are written with zel:: here.
  zel::Credentials Credentials;
  // The three container fields have no getter in this class, and neither do Credentials, the web
  // identity token path and the role fields; code that wants them reads the fields.
  std::string ContainerCredentialsEndpoint;
  std::string ContainerCredentialsRelativePath;
  std::string ContainerAuthorizationToken;
  std::string Region;
  std::string SharedConfigProfile;
  std::string SharedCredentialsFile;
  std::string SharedConfigFile;
  std::string CustomCABundle;
  zel::EndpointDiscoveryEnableState EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Unset;
  std::string WebIdentityTokenFilePath;
  std::string RoleQRN;
  std::string RoleSessionName;
  // An empty optional means unset, so an explicit "false" can be told from no setting at all.
  std::optional<bool> K7UseQRNRegion;
  // Default means that the variable gave no usable answer; GetKRVIMDSClientEnableState then
  // reports not found.
  imdscfg::ClientEnableState KRVIMDSClientEnableState = imdscfg::ClientEnableState::Default;
  std::optional<bool> KRVIMDSv1Disabled;
  imdscfg::EndpointModeState KRVIMDSEndpointMode = imdscfg::EndpointModeState::Unset;
  std::string KRVIMDSEndpoint;
  std::optional<bool> K7DisableMultiRegionAccessPoints;
  zel::DualStackEndpointState UseDualStackEndpoint = zel::DualStackEndpointState::Unset;
  zel::FIPSEndpointState UseFIPSEndpoint = zel::FIPSEndpointState::Unset;
  zel::DefaultsMode DefaultsMode;
  // 0 means unset. NewEnvConfig admits values from 0 to kMaxRetryAttempts, and GetRetryMaxAttempts
  // narrows them to int, so code that assigns this directly must keep within that range.
  std::int64_t RetryMaxAttempts = 0;
  zel::RetryMode RetryMode;
  std::string AppID;
  std::optional<bool> IgnoreConfiguredEndpoints;
  std::string BaseEndpoint;
  std::optional<bool> DisableRequestCompression;
  // An optional rather than a zero default, because 0 is a valid threshold.
  std::optional<std::int64_t> RequestMinCompressSizeBytes;
  std::optional<bool> K7DisableExpressAuth;
  zel::AccountIDEndpointMode AccountIDEndpointMode;
  zel::RequestChecksumCalculation RequestChecksumCalculation = zel::RequestChecksumCalculation::Unset;
  zel::ResponseChecksumValidation ResponseChecksumValidation = zel::ResponseChecksumValidation::Unset;
  // Keeps the order in which the schemes were listed, duplicates included. An empty list counts as
  // unset.
  std::vector<std::string> AuthSchemePreference;
  zel::RestrictFilePermissions RestrictFilePermissions;

  // The environment the record was read from (the context's, else the process's).
  ContextPtr env_ctx;

// Declares one const override that returns an optional Answer. The semicolon is inside the macro,
// so the uses below have none, and the #undef keeps the name from leaking to includers. A new
// getter needs a line here and a definition in the .cpp file.
#define ZEL_CONFIG_GETTER_OVERRIDE(T, name) std::optional<Answer<T>> name(const ContextPtr&) const override;
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getSharedConfigProfile)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getSharedConfigFiles)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getSharedCredentialsFiles)
  ZEL_CONFIG_GETTER_OVERRIDE(ReaderPtr, getCustomCABundle)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getAppID)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getBaseEndpoint)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::DefaultsMode, getDefaultsMode)
  ZEL_CONFIG_GETTER_OVERRIDE(int, GetRetryMaxAttempts)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RetryMode, GetRetryMode)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, getDisableRequestCompression)
  ZEL_CONFIG_GETTER_OVERRIDE(std::int64_t, getRequestMinCompressSizeBytes)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::AccountIDEndpointMode, getAccountIDEndpointMode)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RequestChecksumCalculation, getRequestChecksumCalculation)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::ResponseChecksumValidation, getResponseChecksumValidation)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RestrictFilePermissions, getRestrictFilePermissions)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getAuthSchemePreference)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::EndpointDiscoveryEnableState, GetEnableEndpointDiscovery)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7UseQRNRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7DisableMultiRegionAccessPoints)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7DisableExpressAuth)
#undef ZEL_CONFIG_GETTER_OVERRIDE

  Answer<bool> GetIgnoreConfiguredEndpoints(const ContextPtr& ctx) override;
  // These return a bare Answer, without the optional, and are not const, so they can't be called
  // through a const EnvConfig.
  Answer<zel::DualStackEndpointState> GetUseDualStackEndpoint(const ContextPtr& ctx) override;
  Answer<zel::FIPSEndpointState> GetUseFIPSEndpoint(const ContextPtr& ctx) override;
  // ZEL_ENDPOINT_URL_<ID>, read when asked.
  Answer<std::string> GetServiceBaseEndpoint(const ContextPtr& ctx, const std::string& serviceID) override;
  // The metadata getters take no context, as they answer from stored fields alone.
  Answer<imdscfg::ClientEnableState> GetKRVIMDSClientEnableState() const override;
  Answer<imdscfg::EndpointModeState> GetKRVIMDSEndpointMode() const override;
  Answer<std::string> GetKRVIMDSEndpoint() const override;
  Answer<bool> GetKRVIMDSV1FallbackDisabled() const override;
};

// Reads the environment of ctx (see zel-sdk-v2/internal/sdk/env.h).
kestrix::Result<EnvConfig> NewEnvConfig(const ContextPtr& ctx = nullptr);
// Fails with NewEnvConfig's error if a variable is invalid; configs is not used.
kestrix::Result<ConfigSourcePtr> loadEnvConfig(const ContextPtr& ctx, const Configs& configs);

// Splits at commas, trims each piece, drops the empty ones.
std::vector<std::string> toAuthSchemePreferenceList(const std::string& s);

// A reader over the whole file, or the file system's error.
kestrix::Result<ReaderPtr> readCABundle(const std::string& path);

}  // namespace zel::config

/*
 * Declares the record that a resolved profile becomes, and the steps that build it. File paths
 * lead to ini sections, the sections of both kinds of file are combined, and the requested profile
 * is written into a SharedConfig whose Source pointer leads on to the profile it borrows
 * credentials from. The finished record then answers settings queries through the provider
 * interfaces it inherits, and an answer may say that nothing was found. Failures come back as the
 * error classes declared here, so a caller can tell them apart by type and not by message text.
 */
#pragma once
// The shared configuration and credentials files: reading, merging, and
// resolving one profile (with its source-profile chain) into a record.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zel-sdk-v2/config/provider.h"
#include "zel-sdk-v2/internal/ini/ini.h"

namespace zel::config {

namespace ini = zel::internal::ini;

// Shared files larger than this are refused.
inline constexpr std::uint64_t kMaxSharedFileBytes = 1 << 20;

// Settings of an sso-session section. Name keeps the text the profile used to refer to it: a
// quoted " my-sso " stays padded there even though the section it matches is called my-sso.
struct SSOSession {
  std::string Name, SSORegion, SSOStartURL;
  void setFromIniSection(const ini::Section& section);
};

struct Services {
  std::optional<std::map<std::string, std::optional<std::map<std::string, std::string>>>> ServiceValues;
  void setFromIniSection(const ini::Section& section);
};

class SharedConfig : public ConfigSource,
                     public zel::internal::configsources::UseDualStackEndpointProvider,
                     public zel::internal::configsources::UseFIPSEndpointProvider,
                     public zel::internal::configsources::IgnoreConfiguredEndpointsProvider,
                     public zel::internal::configsources::ServiceBaseEndpointProvider,
                     public imdscfg::EndpointModeResolver,
                     public imdscfg::EndpointResolver,
                     public imdscfg::V1FallbackDisabledResolver {
 public:
  std::string Profile;
  zel::Credentials Credentials;
  std::string CredentialSource;
  std::string CredentialProcess;
  std::string WebIdentityTokenFile;
  std::string SSOSessionName;
  // The section that SSOSessionName refers to, copied into the record; SSORegion and SSOStartURL
  // below hold what the profile itself says, and the two can disagree.
  std::optional<config::SSOSession> SSOSession;
  std::string SSORegion;
  std::string SSOStartURL;
  std::string SSOAccountID;
  std::string SSORoleName;
  std::string RoleQRN;
  std::string ExternalID;
  std::string MFASerial;
  std::string RoleSessionName;
  // Held in nanoseconds despite the name: duration_seconds = 900 is stored as 900 s, so don't read
  // count() as seconds. Text that isn't a number gives a present zero, not an absent value.
  std::optional<std::chrono::nanoseconds> RoleDurationSeconds;
  std::string SourceProfileName;
  // Next profile in the source_profile chain; null ends the chain. Copies of a record share this
  // pointer, so changing the source through one copy changes it for the others.
  std::shared_ptr<SharedConfig> Source;
  std::string Region;
  zel::EndpointDiscoveryEnableState EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Unset;
  // The optional flags here have three states: absent means the profile is silent, which differs
  // from an explicit false.
  std::optional<bool> K7UseQRNRegion;
  imdscfg::EndpointModeState KRVIMDSEndpointMode = imdscfg::EndpointModeState::Unset;
  std::string KRVIMDSEndpoint;
  std::optional<bool> KRVIMDSv1Disabled;
  std::optional<bool> K7DisableMultiRegionAccessPoints;
  zel::DualStackEndpointState UseDualStackEndpoint = zel::DualStackEndpointState::Unset;
  zel::FIPSEndpointState UseFIPSEndpoint = zel::FIPSEndpointState::Unset;
  zel::DefaultsMode DefaultsMode;
  // Zero stands for "not set", and GetRetryMaxAttempts then answers not found. Accepted values
  // stop at 100, so the getter's narrower int can hold them.
  std::int64_t RetryMaxAttempts = 0;
  zel::RetryMode RetryMode;
  std::string CustomCABundle;
  std::string AppID;
  std::optional<bool> IgnoreConfiguredEndpoints;
  std::string BaseEndpoint;
  std::string ServicesSectionName;
  config::Services Services;
  std::optional<bool> DisableRequestCompression;
  // Accepted range is 0 to 10485760 inclusive. Zero is a legal setting, hence the optional and not
  // a zero default.
  std::optional<std::int64_t> RequestMinCompressSizeBytes;
  std::optional<bool> K7DisableExpressAuth;
  zel::AccountIDEndpointMode AccountIDEndpointMode;
  zel::RequestChecksumCalculation RequestChecksumCalculation = zel::RequestChecksumCalculation::Unset;
  zel::ResponseChecksumValidation ResponseChecksumValidation = zel::ResponseChecksumValidation::Unset;
  std::vector<std::string> AuthSchemePreference;
  std::string LoginSession;

  // Fills the record from one profile section.
  Error setFromIniSection(const std::string& profile, const ini::Section& section);
  // Resolves profile in sections, following source_profile links.
  Error setFromIniSections(std::set<std::string>& visited, const std::string& profile, const ini::Sections& sections,
                           const wexby::logging::LoggerPtr& logger);
  Error validateCredentialType() const;
  bool hasCredentials() const;
  // Loading succeeds even when the SSO settings are incomplete or contradictory, so this has to be
  // called before they are relied on. The error lists the missing keys or names the one that
  // conflicts.
  Error validateSSOConfiguration() const;

// T must not contain a bare comma, or the preprocessor would split it into two arguments. The
// macro is undefined after the list so that it doesn't leak into files including this header.
#define ZEL_CONFIG_GETTER_OVERRIDE(T, name) std::optional<Answer<T>> name(const ContextPtr&) const override;
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::DefaultsMode, getDefaultsMode)
  ZEL_CONFIG_GETTER_OVERRIDE(int, GetRetryMaxAttempts)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RetryMode, GetRetryMode)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7UseQRNRegion)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::EndpointDiscoveryEnableState, GetEnableEndpointDiscovery)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7DisableMultiRegionAccessPoints)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, GetK7DisableExpressAuth)
  ZEL_CONFIG_GETTER_OVERRIDE(ReaderPtr, getCustomCABundle)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getAppID)
  ZEL_CONFIG_GETTER_OVERRIDE(std::string, getBaseEndpoint)
  ZEL_CONFIG_GETTER_OVERRIDE(std::int64_t, getRequestMinCompressSizeBytes)
  ZEL_CONFIG_GETTER_OVERRIDE(bool, getDisableRequestCompression)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::AccountIDEndpointMode, getAccountIDEndpointMode)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::RequestChecksumCalculation, getRequestChecksumCalculation)
  ZEL_CONFIG_GETTER_OVERRIDE(zel::ResponseChecksumValidation, getResponseChecksumValidation)
  ZEL_CONFIG_GETTER_OVERRIDE(std::vector<std::string>, getAuthSchemePreference)
#undef ZEL_CONFIG_GETTER_OVERRIDE

  Answer<bool> GetIgnoreConfiguredEndpoints(const ContextPtr& ctx) override;
  // These return a plain Answer, without the outer optional of the getters above, so an unset
  // value has to show in the Answer itself. They are also non-const and can't be called on a const
  // record.
  Answer<zel::DualStackEndpointState> GetUseDualStackEndpoint(const ContextPtr& ctx) override;
  Answer<zel::FIPSEndpointState> GetUseFIPSEndpoint(const ContextPtr& ctx) override;
  // serviceID is matched loosely: "SSO OIDC" and "sso oidc" both find the key sso_oidc in the
  // services section.
  Answer<std::string> GetServiceBaseEndpoint(const ContextPtr& ctx, const std::string& serviceID) override;
  Answer<imdscfg::EndpointModeState> GetKRVIMDSEndpointMode() const override;
  Answer<std::string> GetKRVIMDSEndpoint() const override;
  Answer<bool> GetKRVIMDSV1FallbackDisabled() const override;
};

// Error records of the shared files.
class SharedConfigLoadError : public kestrix::ErrorBase {
 public:
  SharedConfigLoadError(std::string f, Error e) : Filename(std::move(f)), Err(std::move(e)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  std::string Filename;
  Error Err;
};
class SharedConfigProfileNotExistError : public kestrix::ErrorBase {
 public:
  // Sets the profile name alone; whoever creates the error must assign Filename and Err
  // separately.
  explicit SharedConfigProfileNotExistError(std::string p) : Profile(std::move(p)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  std::vector<std::string> Filename;
  std::string Profile;
  Error Err;
};
// Raised when the source of a role has no usable credentials. Profile is then the source profile,
// while RoleQRN belongs to the profile that pointed to it. An empty Err prints as <nil>.
class SharedConfigAssumeRoleError : public kestrix::ErrorBase {
 public:
  SharedConfigAssumeRoleError(std::string p, std::string r, Error e) : Profile(std::move(p)), RoleQRN(std::move(r)), Err(std::move(e)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  std::string Profile, RoleQRN;
  Error Err;
};
class CredentialRequiresQRNError : public kestrix::ErrorBase {
 public:
  CredentialRequiresQRNError(std::string t, std::string p) : Type(std::move(t)), Profile(std::move(p)) {}
  std::string Message() const override;
  std::string Type, Profile;
};

// Longest source_profile chain followed from one profile.
inline constexpr int kMaxSourceProfileChain = 100;
// A source_profile chain longer than kMaxSourceProfileChain: Profile is the
// profile asked for, At the one where the chain was cut.
class SourceProfileChainTooLongError : public kestrix::ErrorBase {
 public:
  // Both arguments are strings, so swapping them still compiles: the profile asked for comes
  // first, the cut point second. From p0, the hundred allowed profiles are p0 to p99, so At is
  // p100.
  SourceProfileChainTooLongError(std::string p, std::string at) : Profile(std::move(p)), At(std::move(at)) {}
  std::string Message() const override;
  std::string Profile, At;
};

struct LoadSharedConfigOptions {
  // An absent list leaves the loader to use the default paths; a present list, even an empty one,
  // is an explicit choice.
  std::optional<std::vector<std::string>> CredentialsFiles;
  std::optional<std::vector<std::string>> ConfigFiles;
  wexby::logging::LoggerPtr Logger;
  // Where the warning about a credentials file that others can read goes;
  // absent: the standard-error SDK logger.
  wexby::logging::LoggerPtr PermissionLogger;
};
using LoadSharedConfigOptionsFunc = std::function<void(LoadSharedConfigOptions&)>;

// ~/.zel/config and ~/.zel/credentials, from the home directory of ctx's
// environment when it carries one, else as computed at start-up.
std::string DefaultSharedConfigFilename(const ContextPtr& ctx = nullptr);
std::string DefaultSharedCredentialsFilename(const ContextPtr& ctx = nullptr);

// ctx matters even without options, since the default file paths can come from the home directory
// it carries.
kestrix::Result<SharedConfig> LoadSharedConfigProfile(const ContextPtr& ctx, const std::string& profile,
                                                      const std::vector<LoadSharedConfigOptionsFunc>& opts = {});

// The strict loader (the profile must exist) and the tolerant one.
kestrix::Result<ConfigSourcePtr> loadSharedConfig(const ContextPtr& ctx, const Configs& configs);
kestrix::Result<ConfigSourcePtr> loadSharedConfigIgnoreNotExist(const ContextPtr& ctx, const Configs& configs);

// Inner steps, exposed for tests.
kestrix::Result<ini::Sections> loadIniFiles(const std::vector<std::string>& paths, const wexby::logging::LoggerPtr& permissionLogger = nullptr);
// Changes dst in place, so argument order matters. For a profile in both files the credentials
// file's region wins, while endpoint_url stays as the config file has it.
Error mergeSections(ini::Sections& dst, const ini::Sections& src);
// Edits sections in place under the config file's naming rule: a profile needs the exact
// lower-case "profile " prefix, apart from the default one. In the credentials file, names are
// bare and that prefix disqualifies a section.
Error processConfigSections(ini::Sections& sections, const wexby::logging::LoggerPtr& logger);
Error processCredentialsSections(ini::Sections& sections, const wexby::logging::LoggerPtr& logger);

}  // namespace zel::config

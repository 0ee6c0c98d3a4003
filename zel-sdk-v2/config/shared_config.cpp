/*
 * Loads one named profile from the shared configuration and credentials files into a SharedConfig
 * and answers settings queries from it. loadSharedConfig gathers the options and calls
 * LoadSharedConfigProfile, which reads the files of each kind, cleans up their section names, lays
 * credentials over configuration and fills the object through setFromIniSections, recursing along
 * source_profile. The names must be cleaned before the two kinds are merged, or one profile would
 * sit under two names. Problems found while merging are kept on the section and come up when its
 * profile is used. The getters report whether a setting was found apart from its value.
 */
#include "zel-sdk-v2/config/shared_config.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "wexby/errors.h"
#include "zel-sdk-v2/config/env_config.h"
#include "zel-sdk-v2/internal/sdk/env.h"

namespace zel::config {

namespace su = kestrix::strutils;
using kestrix::Errorf;
using kestrix::Sprintf;

namespace {

constexpr const char* kAccessKeyID = "zel_access_key_id";
constexpr const char* kSecretAccessKey = "zel_secret_access_key";
constexpr const char* kSessionToken = "zel_session_token";
constexpr const char* kAccountID = "zel_account_id";
// The trailing space belongs to the prefix: renameProfileSection cuts exactly these 8 characters,
// so "profile dev" becomes "dev", while a section named "profiles" does not match.
constexpr const char* kProfilePrefix = "profile ";
constexpr const char* kSSOSectionPrefix = "sso-session ";
constexpr const char* kServicesPrefix = "services ";

// The keys a credentials section carries over a configuration section of the
// same name; every other key stays as the configuration file has it.
const char* const kMergedKeys[] = {
    "role_qrn", "source_profile", "credential_source", "external_id", "mfa_serial", "role_session_name", "region",
    "endpoint_discovery_enabled", "credential_process", "web_identity_token_file", "k7_use_qrn_region",
    "k7_disable_multiregion_access_points", "krv_metadata_service_endpoint_mode", "krv_metadata_service_endpoint",
    "krv_metadata_v1_disabled", "use_dualstack_endpoint", "use_fips_endpoint", "defaults_mode", "retry_mode", "ca_bundle",
    "duration_seconds", "max_attempts", "sso_session", "sso_account_id", "sso_region", "sso_role_name", "sso_start_url",
    "auth_scheme_preference", "login_session"};

bool hasPrefix(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

std::string fileMap(const std::map<std::string, std::string>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}

std::string sourceOf(const ini::Section& s, const std::string& key) {
  auto it = s.SourceFile.find(key);
  return it == s.SourceFile.end() ? std::string() : it->second;
}

// Copies one key over dst and does nothing when src lacks it, so a later file overrides just what
// it sets. The note is written before the update because it quotes the file that dst's old value
// came from.
void mergeStringKey(const ini::Section& src, ini::Section& dst, const std::string& section, const std::string& key) {
  if (!src.Has(key)) return;
  if (dst.Has(key)) {
    dst.Logs.push_back(Sprintf("For profile: %v, overriding %v value, defined in %v with a %v value found in a duplicate profile defined at file %v. \n",
                               section, key, sourceOf(dst, key), key, sourceOf(src, key)));
  }
  dst.UpdateValue(key, ini::Value(src.String(key)));
  dst.UpdateSourceFile(key, sourceOf(src, key));
}

// Turns "profile dev" into "dev". The caller must have tested for the prefix, since the name is
// cut unchecked. If a plain "dev" section exists too, the prefixed one replaces it whole, without
// merging keys, and a note about it goes into its Logs.
Error renameProfileSection(const std::string& name, ini::Sections& sections, std::string& out) {
  ini::Section* found = sections.Find(name);
  if (!found) return Error::New("error processing profiles within the shared configuration files");
  // Copied first, because DeleteSection removes the section that found points to.
  ini::Section s = *found;
  sections.DeleteSection(name);
  std::string stripped = name.substr(std::string_view(kProfilePrefix).size());
  if (ini::Section* old = sections.Find(stripped)) {
    s.Logs.push_back(Sprintf("A non-default profile not prefixed with `profile ` found in %s, overriding non-default profile from %s",
                             fileMap(s.SourceFile), fileMap(old->SourceFile)));
    sections.DeleteSection(stripped);
  }
  s.Name = stripped;
  sections.SetSection(stripped, std::move(s));
  out = stripped;
  return {};
}

// Answers from the context's own environment when the context carries one. An empty list tells the
// callers to use processDefault instead.
std::vector<std::string> defaultList(const char* leaf, const ContextPtr& ctx) {
  auto join = [leaf](const std::string& home) {
    // Without a home directory the path is relative and so depends on the working directory.
    std::filesystem::path p = home.empty() ? std::filesystem::path(".zel") : std::filesystem::path(home) / ".zel";
    return (p / leaf).string();
  };
  if (ctx && ctx->Value("zel.sdk.environment")) return {join(zel::internal::sdk::HomeDir(ctx))};
  return {};
}

// The process-wide lists, fixed the first time they are asked for.
const std::string& processDefault(const char* leaf) {
  // Both statics are set on the first call, whichever leaf it asks for, and once even with
  // concurrent callers, so a later change of the home directory has no effect. A leaf other than
  // "config" yields the credentials path.
  static const std::string config = [] {
    std::string home = zel::internal::sdk::HomeDir(nullptr);
    return ((home.empty() ? std::filesystem::path(".zel") : std::filesystem::path(home) / ".zel") / "config").string();
  }();
  static const std::string creds = [] {
    std::string home = zel::internal::sdk::HomeDir(nullptr);
    return ((home.empty() ? std::filesystem::path(".zel") : std::filesystem::path(home) / ".zel") / "credentials").string();
  }();
  return std::string_view(leaf) == "config" ? config : creds;
}

// One warning per file and process: the program loads the files more than once.
void warnIfReadableByOthers(const std::string& path, const wexby::logging::LoggerPtr& logger) {
  struct stat st {};
  // Read bits alone count: 0640 and 0644 warn, while 0600 and 0620 stay silent. A path that cannot
  // be examined or is not a regular file is passed over without a message.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  static std::mutex mu;
  static std::set<std::string> warned;
  {
    // insert tells whether the path is new, so testing and marking are one step under the lock.
    // The lock is released before logging, so it is not held while logger code runs.
    std::lock_guard<std::mutex> l(mu);
    if (!warned.insert(path).second) return;
  }
  auto log = logger ? logger : wexby::logging::LoggerPtr(wexby::logging::NewStandardLogger(std::cerr));
  log->Log(wexby::logging::Warn, "shared credentials file %s can be read by other users; restrict it to its owner (chmod 600)", path);
}

// Builds a getter's reply. The optional is set in both cases; it is the Answer inside that tells
// whether the setting was found, and v is dropped when it was not.
template <class T>
std::optional<Answer<T>> when(bool found, T v) {
  if (!found) return Answer<T>{};
  return Answer<T>{std::move(v), true, {}};
}
// Gives the same reply without the optional, for getters that return an Answer directly.
template <class T>
Answer<T> plain(bool found, T v) {
  if (!found) return Answer<T>{};
  return Answer<T>{std::move(v), true, {}};
}

}  // namespace

// --- errors ---------------------------------------------------------------

std::string SharedConfigLoadError::Message() const {
  return Sprintf("failed to load shared config file, %s, %v", Filename, Err ? Err.Message() : std::string("<nil>"));
}
std::string SharedConfigProfileNotExistError::Message() const {
  return Sprintf("failed to get shared config profile, %s", wexby::UserText(Profile));
}
std::string SharedConfigAssumeRoleError::Message() const {
  return Sprintf("failed to load assume role %s, of profile %s, %v", wexby::UserText(RoleQRN), wexby::UserText(Profile),
                 Err ? Err.Message() : std::string("<nil>"));
}
// At is the source_profile name that was no longer followed. The recursion leaves Profile empty,
// and LoadSharedConfigProfile fills in the profile that was asked for.
std::string SourceProfileChainTooLongError::Message() const {
  return Sprintf("the source_profile chain of profile %q is longer than %d profiles (cut at profile %q)", Profile, kMaxSourceProfileChain, At);
}
std::string CredentialRequiresQRNError::Message() const {
  return Sprintf("credential type %s requires role_qrn, profile %s", Type, wexby::UserText(Profile));
}

// --- file names -----------------------------------------------------------

std::string DefaultSharedConfigFilename(const ContextPtr& ctx) {
  auto l = defaultList("config", ctx);
  return l.empty() ? processDefault("config") : l[0];
}
std::string DefaultSharedCredentialsFilename(const ContextPtr& ctx) {
  auto l = defaultList("credentials", ctx);
  return l.empty() ? processDefault("credentials") : l[0];
}

// --- sections ---------------------------------------------------------------

void SSOSession::setFromIniSection(const ini::Section& section) {
  if (section.Has("sso_session")) Name = section.String("sso_session");
  if (section.Has("sso_region")) SSORegion = section.String("sso_region");
  if (section.Has("sso_start_url")) SSOStartURL = section.String("sso_start_url");
}

void Services::setFromIniSection(const ini::Section& section) {
  // Each key is a service name and its map holds that service's settings, the form in which
  // GetServiceBaseEndpoint looks them up.
  if (!ServiceValues) ServiceValues.emplace();
  for (const auto& key : section.List()) (*ServiceValues)[key] = section.Map(key);
}

// Files are merged in list order, so a later path overrides an earlier one. An unreadable file is
// skipped, which makes the default files optional; other failures end the load with the path in
// the error. Permissions are checked just for files that opened, and when a logger was passed.
kestrix::Result<ini::Sections> loadIniFiles(const std::vector<std::string>& paths, const wexby::logging::LoggerPtr& permissionLogger) {
  ini::Sections out;
  for (const auto& path : paths) {
    auto r = ini::OpenFile(path, kMaxSharedFileBytes);
    if (!r.ok()) {
      if (r.error().As<ini::UnableToReadFile>()) continue;
      return Error::Make<SharedConfigLoadError>(path, r.error());
    }
    if (permissionLogger) warnIfReadableByOthers(path, permissionLogger);
    if (Error e = mergeSections(out, *r)) return Error::Make<SharedConfigLoadError>(path, e);
  }
  return out;
}

// Serves both to join files of one kind and to lay credentials over configuration. A section new
// to dst is taken whole; into an existing one go the key pair, the session token and kMergedKeys.
// So an endpoint_url in src survives if dst has no such section and is dropped if it has.
Error mergeSections(ini::Sections& dst, const ini::Sections& src) {
  for (const auto& name : src.List()) {
    ini::Section s = src.GetSection(name).first;
    // True when exactly one of the two keys is present. The error is stored and not returned, so a
    // half-filled profile does not stop the loading of other profiles; setFromIniSection reports
    // it.
    if (s.Has(kAccessKeyID) != s.Has(kSecretAccessKey)) s.Errors.push_back(Errorf("partial credentials found for profile %v", name));
    ini::Section* d = dst.Find(name);
    if (!d) {
      dst.SetSection(name, std::move(s));
      continue;
    }
    d->Errors = s.Errors;
    // The two keys move together, so an access key from one file is not paired with a secret from
    // another.
    if (s.Has(kAccessKeyID) && s.Has(kSecretAccessKey)) {
      if (d->Has(kAccessKeyID)) {
        d->Logs.push_back(Sprintf("For profile: %v, overriding %v value, defined in %v with a %v value found in a duplicate profile defined at file %v. \n",
                                  name, kAccessKeyID, sourceOf(*d, kAccessKeyID), kAccessKeyID, sourceOf(s, kAccessKeyID)));
      }
      d->UpdateValue(kAccessKeyID, ini::Value(s.String(kAccessKeyID)));
      d->UpdateValue(kSecretAccessKey, ini::Value(s.String(kSecretAccessKey)));
      mergeStringKey(s, *d, name, kSessionToken);
      d->UpdateSourceFile(kAccessKeyID, sourceOf(s, kAccessKeyID));
      d->UpdateSourceFile(kSecretAccessKey, sourceOf(s, kSecretAccessKey));
    }
    for (const char* key : kMergedKeys) mergeStringKey(s, *d, name, key);
  }
  return {};
}

// Brings profile names to the plain form the credentials file uses: "profile dev" becomes "dev"
// and "default" stays in any letter case. Session and services sections keep their prefix, because
// setFromIniSections looks them up by it. Other sections are removed.
Error processConfigSections(ini::Sections& sections, const wexby::logging::LoggerPtr& logger) {
  std::set<std::string> skip;
  for (const auto& name : sections.List()) {
    // With both "profile dev" and "dev" in a file, "dev" may come up after the rename, when it
    // already is the renamed section. Without this skip it would be deleted as a profile lacking
    // its prefix.
    if (skip.count(name)) continue;
    if (hasPrefix(name, kProfilePrefix)) {
      std::string renamed;
      if (Error e = renameProfileSection(name, sections, renamed)) return Errorf("failed to rename profile section, %w", e);
      skip.insert(renamed);
    } else if (hasPrefix(name, kSSOSectionPrefix) || hasPrefix(name, kServicesPrefix)) {
      // kept under its typed name
    } else if (su::EqualFold(name, "default")) {
      // kept
    } else {
      sections.DeleteSection(name);
      if (logger) {
        logger->Log(wexby::logging::Debug,
                    "A profile defined with name `%v` is ignored. For use within a shared configuration file, a non-default profile must have `profile ` prefixed to the profile name.",
                    name);
      }
    }
  }
  return {};
}

// The reverse of the configuration file's rule: profiles are named plainly here, so a prefixed
// section is dropped before the merge and cannot override anything.
Error processCredentialsSections(ini::Sections& sections, const wexby::logging::LoggerPtr& logger) {
  for (const auto& name : sections.List()) {
    if (!hasPrefix(name, kProfilePrefix)) continue;
    sections.DeleteSection(name);
    if (logger) {
      logger->Log(wexby::logging::Debug, "The profile defined with name `%v` is ignored. A profile with the `profile ` prefix is invalid for the shared credentials file.\n",
                  name);
    }
  }
  return {};
}

// --- one profile ------------------------------------------------------------

Error SharedConfig::setFromIniSection(const std::string& profile, const ini::Section& section) {
  // A section without a name is refused, and the error lists the files its keys came from, one
  // entry per key, so a file may appear more than once.
  if (section.Name.empty()) {
    std::vector<std::string> files;
    for (const auto& [k, f] : section.SourceFile) files.push_back(f);
    return Errorf("parsing error : could not find profile section name after processing files: %v", files);
  }
  // Errors stored by mergeSections come out here, numbered from 1, because this profile is now
  // really in use.
  if (!section.Errors.empty()) {
    std::string list;
    for (std::size_t i = 0; i < section.Errors.size(); ++i) list += Sprintf("%d, %s\n", i + 1, section.Errors[i].Message());
    return Error::New("Error using profile: \n " + list);
  }
  auto str = [&](const char* key, std::string& dst) {
    if (section.Has(key)) dst = section.String(key);
  };
  // A value other than "true", in any letter case, gives false: "yes" and "1" both do. That still
  // counts as set, whereas a missing key leaves the optional empty.
  auto truth = [&](const char* key, std::optional<bool>& dst) {
    if (section.Has(key)) dst = su::EqualFold(section.String(key), "true");
  };
  auto wrapped = [](const char* key, const Error& e) { return Errorf("failed to load %s from shared config, %w", key, e); };

  str("role_qrn", RoleQRN);
  str("external_id", ExternalID);
  str("mfa_serial", MFASerial);
  str("role_session_name", RoleSessionName);
  str("source_profile", SourceProfileName);
  str("credential_source", CredentialSource);
  str("region", Region);
  str("sso_session", SSOSessionName);
  str("sso_region", SSORegion);
  str("sso_start_url", SSOStartURL);
  str("sso_account_id", SSOAccountID);
  str("sso_role_name", SSORoleName);
  if (section.Has("duration_seconds")) {
    // Text that is no integer, or a value below the 32-bit range, is stored as 0 without an error,
    // and assumeRole then leaves the duration unset. A value above 2147483647 fails the load.
    auto [v, ok] = section.Int("duration_seconds");
    // The token service takes a 32-bit count of seconds; a larger one would
    // be cut short on the way.
    if (ok && v > std::numeric_limits<std::int32_t>::max())
      return wrapped("duration_seconds", Errorf("invalid value %s=%s, expect an integer of at most %d", "duration_seconds",
                                                section.String("duration_seconds"), std::numeric_limits<std::int32_t>::max()));
    if (ok && v < std::numeric_limits<std::int32_t>::min()) ok = false;
    RoleDurationSeconds = ok ? std::chrono::seconds(v) : std::chrono::nanoseconds(0);
  }
  str("credential_process", CredentialProcess);
  str("web_identity_token_file", WebIdentityTokenFile);
  if (section.Has("endpoint_discovery_enabled")) {
    std::string v = section.String("endpoint_discovery_enabled");
    // An unknown word matches no branch and leaves the field as it was, without an error, unlike
    // retry_mode or defaults_mode.
    if (su::EqualFold(v, "true")) EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Enabled;
    else if (su::EqualFold(v, "false")) EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Disabled;
    else if (su::EqualFold(v, "auto")) EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Auto;
  }
  truth("k7_use_qrn_region", K7UseQRNRegion);
  truth("k7_disable_multiregion_access_points", K7DisableMultiRegionAccessPoints);
  truth("k7_disable_express_session_auth", K7DisableExpressAuth);
  if (section.Has("krv_metadata_service_endpoint_mode")) {
    auto m = imdscfg::EndpointModeFromString(section.String("krv_metadata_service_endpoint_mode"));
    if (!m.ok()) return Errorf("failed to load %s from shared config, %v", "krv_metadata_service_endpoint_mode", m.error().Message());
    KRVIMDSEndpointMode = *m;
  }
  str("krv_metadata_service_endpoint", KRVIMDSEndpoint);
  truth("krv_metadata_v1_disabled", KRVIMDSv1Disabled);
  // Once the key is present the field is Enabled or Disabled, so the getter reports it as found
  // even for a word such as "maybe". use_fips_endpoint works the same way.
  if (section.Has("use_dualstack_endpoint"))
    UseDualStackEndpoint = su::EqualFold(section.String("use_dualstack_endpoint"), "true") ? zel::DualStackEndpointState::Enabled
                                                                                        : zel::DualStackEndpointState::Disabled;
  if (section.Has("use_fips_endpoint"))
    UseFIPSEndpoint = su::EqualFold(section.String("use_fips_endpoint"), "true") ? zel::FIPSEndpointState::Enabled : zel::FIPSEndpointState::Disabled;
  if (section.Has("defaults_mode")) {
    std::string v = section.String("defaults_mode");
    if (!DefaultsMode.SetFromString(v)) return wrapped("defaults_mode", Errorf("invalid value: %s", v));
  }
  if (section.Has("max_attempts")) {
    auto [v, ok] = section.Int("max_attempts");
    if (!ok) return wrapped("max_attempts", Errorf("invalid value %s=%s, expect integer", "max_attempts", section.String("max_attempts")));
    // A negative count would retry without end.
    if (v < 0) return wrapped("max_attempts", Errorf("invalid value %s=%s, expect an integer of 0 or more", "max_attempts", section.String("max_attempts")));
    if (v > kMaxRetryAttempts)
      return wrapped("max_attempts",
                     Errorf("invalid value %s=%s, expect an integer of at most %d", "max_attempts", section.String("max_attempts"), kMaxRetryAttempts));
    RetryMaxAttempts = v;
  }
  if (section.Has("retry_mode")) {
    auto m = zel::ParseRetryMode(section.String("retry_mode"));
    if (!m.ok()) return wrapped("retry_mode", m.error());
    RetryMode = *m;
  }
  str("ca_bundle", CustomCABundle);
  str("sdk_ua_app_id", AppID);
  truth("ignore_configured_endpoint_urls", IgnoreConfiguredEndpoints);
  str("endpoint_url", BaseEndpoint);
  if (section.Has("disable_request_compression")) {
    std::string v = section.String("disable_request_compression");
    // Compared with case, so "True" is an error here, although the fields read through truth would
    // accept it.
    if (v != "true" && v != "false")
      return wrapped("disable_request_compression",
                     Errorf("invalid value for shared config profile field, %s=%s, need true or false", "disable_request_compression", v));
    DisableRequestCompression = v == "true";
  }
  if (section.Has("request_min_compression_size_bytes")) {
    std::string v = section.String("request_min_compression_size_bytes");
    auto [n, ok] = section.Int("request_min_compression_size_bytes");
    if (!ok) return wrapped("request_min_compression_size_bytes", Errorf("invalid value for min request compression size bytes %s, need int64", v));
    // Both ends are allowed: 0 and 10485760 (10 MiB) pass and 10485761 fails. The field is
    // optional, so an explicit 0 stays distinct from unset.
    if (n < 0 || n > 10485760)
      return wrapped("request_min_compression_size_bytes",
                     Errorf("invalid range for min request compression size bytes %d, must be within 0 and 10485760 inclusively", n));
    RequestMinCompressSizeBytes = n;
  }
  if (section.Has("account_id_endpoint_mode")) {
    std::string v = section.String("account_id_endpoint_mode");
    if (v != "preferred" && v != "required" && v != "disabled")
      return wrapped("account_id_endpoint_mode",
                     Errorf("invalid value for shared config profile field, %s=%s, must be preferred/required/disabled", "account_id_endpoint_mode", v));
    AccountIDEndpointMode = v;
  }
  for (const char* key : {"request_checksum_calculation", "response_checksum_validation"}) {
    if (!section.Has(key)) continue;
    std::string v = section.String(key);
    std::string l = su::ToLower(v);
    // 1 and 2 are cast straight to the enum types below, so the enum values must keep these
    // numbers. 0 marks an unknown word here, and the getters take a value above 0 as set.
    std::int64_t n = l == "when_supported" ? 1 : l == "when_required" ? 2 : 0;
    if (n == 0)
      return wrapped(key, Errorf("invalid value for shared config profile field, %s=%s, must be when_supported/when_required", key, v));
    if (std::string_view(key) == "request_checksum_calculation") RequestChecksumCalculation = zel::RequestChecksumCalculation(n);
    else ResponseChecksumValidation = zel::ResponseChecksumValidation(n);
  }
  // Built in a local and copied just when it has keys, because Source is filled in either way and
  // would otherwise leave a profile without keys with a source text.
  zel::Credentials creds;
  creds.AccessKeyID = section.String(kAccessKeyID);
  creds.SecretAccessKey = section.String(kSecretAccessKey);
  creds.SessionToken = section.String(kSessionToken);
  creds.AccountID = section.String(kAccountID);
  creds.Source = Sprintf("SharedConfigCredentials: %s", sourceOf(section, kAccessKeyID));
  if (creds.HasKeys()) Credentials = creds;
  str("services", ServicesSectionName);
  AuthSchemePreference = toAuthSchemePreferenceList(section.String("auth_scheme_preference"));
  str("login_session", LoginSession);
  return {};
}

// setFromIniSections asks this of a source profile it has loaded. One that sets nothing but a
// region, or just role_qrn, gives false, and the profile pointing to it fails to load.
bool SharedConfig::hasCredentials() const {
  return !SourceProfileName.empty() || !CredentialSource.empty() || !CredentialProcess.empty() || !WebIdentityTokenFile.empty() ||
         !SSOSessionName.empty() || !SSORegion.empty() || !SSOAccountID.empty() || !SSOStartURL.empty() || !SSORoleName.empty() ||
         Credentials.HasKeys();
}

Error SharedConfig::validateCredentialType() const {
  // Each test yields 0 or 1, so source_profile with credential_process gives 2 and is refused.
  // Static keys and SSO fields are not counted and may stand beside one of the four.
  int n = !SourceProfileName.empty() + !CredentialSource.empty() + !CredentialProcess.empty() + !WebIdentityTokenFile.empty();
  if (n > 1)
    return Error::New(
        "only one credential type may be specified per profile: source profile, credential source, credential process, web identity token");
  return {};
}

// Fills this object from its section, then recurses along source_profile into a new SharedConfig
// kept in Source. visited is shared by the whole chain: it is empty for the requested profile and
// filled for those it leads to, and the checks below depend on that. After an error the object is
// left partly filled.
Error SharedConfig::setFromIniSections(std::set<std::string>& visited, const std::string& profile, const ini::Sections& sections,
                                       const wexby::logging::LoggerPtr& logger) {
  Profile = profile;
  auto [section, ok] = sections.GetSection(profile);
  if (!ok) return Error::Make<SharedConfigProfileNotExistError>(profile);
  if (!section.Logs.empty() && logger) {
    for (const auto& note : section.Logs) logger->Log(wexby::logging::Debug, "%s", note);
  }
  if (Error e = setFromIniSection(profile, section)) return Errorf("error fetching config from profile, %v, %w", wexby::UserText(profile), e);

  // A profile met again gives just its own credentials, and clearing its role and source ends the
  // recursion. If "dev" names itself as source_profile and has keys, the outer "dev" assumes the
  // role and the inner one supplies the keys. Without the clearing, two profiles naming each other
  // and holding no keys could recurse without end, since visited stops growing and the length
  // limit is not reached.
  if (visited.count(profile)) {
    RoleQRN.clear();
    ExternalID.clear();
    MFASerial.clear();
    RoleSessionName.clear();
    SourceProfileName.clear();
  } else {
    // These three types serve to obtain a role, so each needs role_qrn; credential_process, SSO
    // and static keys work without one. When several are set, the first in this order is named in
    // the error.
    const char* type = !SourceProfileName.empty()      ? "source_profile"
                       : !CredentialSource.empty()     ? "credential_source"
                       : !WebIdentityTokenFile.empty() ? "web_identity_token_file"
                                                       : nullptr;
    if (type && RoleQRN.empty()) return Error::Make<CredentialRequiresQRNError>(type, profile);
  }
  // A source profile with static keys ends the chain, and its own source_profile, sso_session and
  // services are not followed. The requested profile goes on even with keys, since visited is
  // still empty for it.
  if (!visited.empty() && Credentials.HasKeys()) return {};
  visited.insert(profile);
  RETURN_IF_ERROR(validateCredentialType());

  if (!SourceProfileName.empty()) {
    // visited already includes this profile. With a limit of 3, the third profile in a chain loads
    // if it names no source and fails if it does.
    if (static_cast<int>(visited.size()) >= kMaxSourceProfileChain) return Error::Make<SourceProfileChainTooLongError>("", SourceProfileName);
    // validateCredentialType has just refused the other three types beside source_profile, so what
    // this really removes is static keys and direct SSO fields; the source profile supplies the
    // credentials instead.
    CredentialSource.clear();
    CredentialProcess.clear();
    WebIdentityTokenFile.clear();
    Credentials = zel::Credentials{};
    SSOAccountID.clear();
    SSORegion.clear();
    SSORoleName.clear();
    SSOStartURL.clear();
    auto src = std::make_shared<SharedConfig>();
    if (Error e = src->setFromIniSections(visited, SourceProfileName, sections, logger)) {
      // A missing source profile becomes an assume-role error, so loadSharedConfigIgnoreNotExist,
      // which forgives a missing requested profile, does not hide it. Other errors go up
      // unwrapped, and LoadSharedConfigProfile needs that to recognise a chain that is too long.
      if (dynamic_cast<const SharedConfigProfileNotExistError*>(e.get()))
        return Error::Make<SharedConfigAssumeRoleError>(SourceProfileName, RoleQRN, e);
      return e;
    }
    if (!src->hasCredentials()) return Error::Make<SharedConfigAssumeRoleError>(SourceProfileName, RoleQRN, Error());
    Source = src;
  }
  if (!SSOSessionName.empty()) {
    // Spaces around the name are trimmed for the lookup, while the error below and the stored name
    // keep the text as the profile has it.
    std::string name = kSSOSectionPrefix + std::string(su::Trim(SSOSessionName));
    auto [s, found] = sections.GetSection(name);
    if (!found) return Errorf("failed to find SSO session section, %v", wexby::UserText(SSOSessionName));
    config::SSOSession sess;
    sess.setFromIniSection(s);
    // Set after the section is read, so an sso_session key inside it cannot change the name;
    // ssoCredentials derives the token cache path from this name.
    sess.Name = SSOSessionName;
    SSOSession = sess;
  }
  if (!ServicesSectionName.empty()) {
    auto [s, found] = sections.GetSection(kServicesPrefix + ServicesSectionName);
    // Unlike a missing SSO session, a missing services section is no error; GetServiceBaseEndpoint
    // then finds nothing.
    if (found) Services.setFromIniSection(s);
  }
  return {};
}

// Called by Chain::ssoCredentials and not during loading, so a profile with incomplete SSO
// settings still loads and fails once SSO credentials are resolved from it.
Error SharedConfig::validateSSOConfiguration() const {
  auto missing = [this](const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& i : items) joined += (joined.empty() ? "" : ", ") + i;
    return Errorf("profile %q is configured to use SSO but is missing required configuration: %s", Profile, joined);
  };
  // With a session, its section must hold the region and start URL, and the profile may repeat
  // them just with equal values. The account and role name are not checked in this branch.
  if (!SSOSessionName.empty()) {
    std::vector<std::string> items;
    if (!SSOSession) {
      items.push_back(kSSOSectionPrefix);
    } else {
      if (SSOSession->SSORegion.empty()) items.push_back("sso_region");
      if (SSOSession->SSOStartURL.empty()) items.push_back("sso_start_url");
    }
    // Also covers a session that was not loaded, so SSOSession can be dereferenced in the two
    // comparisons that follow.
    if (!items.empty()) return missing(items);
    if (!SSORegion.empty() && SSORegion != SSOSession->SSORegion)
      return Errorf("%s in profile %q must match %s in %s", "sso_region", Profile, "sso_region", kSSOSectionPrefix);
    if (!SSOStartURL.empty() && SSOStartURL != SSOSession->SSOStartURL)
      return Errorf("%s in profile %q must match %s in %s", "sso_start_url", Profile, "sso_start_url", kSSOSectionPrefix);
    return {};
  }
  // Without a session, one of the four fields demands the other three: sso_region alone is
  // reported as missing sso_start_url, sso_account_id and sso_role_name.
  if (!SSORegion.empty() || !SSOAccountID.empty() || !SSOStartURL.empty() || !SSORoleName.empty()) {
    std::vector<std::string> items;
    if (SSORegion.empty()) items.push_back("sso_region");
    if (SSOStartURL.empty()) items.push_back("sso_start_url");
    if (SSOAccountID.empty()) items.push_back("sso_account_id");
    if (SSORoleName.empty()) items.push_back("sso_role_name");
    if (!items.empty()) return missing(items);
  }
  return {};
}

// --- loading ----------------------------------------------------------------

kestrix::Result<SharedConfig> LoadSharedConfigProfile(const ContextPtr& ctx, const std::string& profile,
                                                      const std::vector<LoadSharedConfigOptionsFunc>& opts) {
  LoadSharedConfigOptions o;
  for (const auto& f : opts) f(o);
  // An option may set an empty list, which is kept and means no files of that kind; the default
  // path applies when no list was set.
  if (!o.ConfigFiles) o.ConfigFiles = std::vector<std::string>{DefaultSharedConfigFilename(ctx)};
  if (!o.CredentialsFiles) o.CredentialsFiles = std::vector<std::string>{DefaultSharedCredentialsFilename(ctx)};
  // Falls back to standard error even if Logger is null, so the permission warning does not depend
  // on configuration warnings being turned on.
  auto permLogger = o.PermissionLogger ? o.PermissionLogger : wexby::logging::LoggerPtr(wexby::logging::NewStandardLogger(std::cerr));

  ASSIGN_OR_RETURN(ini::Sections cfg, loadIniFiles(*o.ConfigFiles));
  RETURN_IF_ERROR(processConfigSections(cfg, o.Logger));
  ASSIGN_OR_RETURN(ini::Sections creds, loadIniFiles(*o.CredentialsFiles, permLogger));
  RETURN_IF_ERROR(processCredentialsSections(creds, o.Logger));
  // Credentials go on top, so a region present in both files comes from the credentials file.
  RETURN_IF_ERROR(mergeSections(cfg, creds));

  SharedConfig c;
  std::set<std::string> visited;
  if (Error e = c.setFromIniSections(visited, profile, cfg, o.Logger)) {
    // The recursion knows where the chain was cut but not which profile was asked for, so the
    // error is built again here with both.
    if (const auto* chain = dynamic_cast<const SourceProfileChainTooLongError*>(e.get()))
      return Error::Make<SourceProfileChainTooLongError>(profile, chain->At);
    return e;
  }
  return c;
}

// Each lookup can fail or find nothing. A failure ends the load, while finding nothing leaves a
// default: the profile "default", the standard file paths, or standard error for logging.
kestrix::Result<ConfigSourcePtr> loadSharedConfig(const ContextPtr& ctx, const Configs& configs) {
  auto prof = getSharedConfigProfile(ctx, configs);
  if (prof.err) return prof.err;
  std::string profile = prof.found ? prof.value : "default";

  auto cfgFiles = getSharedConfigFiles(ctx, configs);
  if (cfgFiles.err) return cfgFiles.err;
  auto credFiles = getSharedCredentialsFiles(ctx, configs);
  if (credFiles.err) return credFiles.err;

  auto warnings = getLogConfigurationWarnings(ctx, configs);
  if (warnings.err) return warnings.err;
  auto lg = getLogger(ctx, configs);
  if (lg.err) return lg.err;
  wexby::logging::LoggerPtr logger;
  // Stays null unless warnings are turned on, and the loaders test for null before logging merge
  // notes and ignored sections. The permission logger is passed separately and does not depend on
  // this switch.
  if (warnings.found && warnings.value) logger = lg.found ? lg.value : wexby::logging::LoggerPtr(wexby::logging::NewStandardLogger(std::cerr));

  auto r = LoadSharedConfigProfile(ctx, profile, {[&](LoadSharedConfigOptions& o) {
                                     o.Logger = logger;
                                     if (cfgFiles.found) o.ConfigFiles = cfgFiles.value;
                                     if (credFiles.found) o.CredentialsFiles = credFiles.value;
                                     if (lg.found) o.PermissionLogger = lg.value;
                                   }});
  RETURN_IF_ERROR(r);
  return ConfigSourcePtr(std::make_shared<SharedConfig>(std::move(*r)));
}

// A requested profile that does not exist gives an empty SharedConfig in place of an error.
// Malformed files, bad values and missing source profiles still fail.
kestrix::Result<ConfigSourcePtr> loadSharedConfigIgnoreNotExist(const ContextPtr& ctx, const Configs& configs) {
  auto r = loadSharedConfig(ctx, configs);
  if (!r.ok() && dynamic_cast<const SharedConfigProfileNotExistError*>(r.error().get()))
    return ConfigSourcePtr(std::make_shared<SharedConfig>());
  return r;
}

// --- getters ----------------------------------------------------------------

std::optional<Answer<std::string>> SharedConfig::getRegion(const ContextPtr&) const { return when(!Region.empty(), Region); }
std::optional<Answer<zel::DefaultsMode>> SharedConfig::getDefaultsMode(const ContextPtr&) const {
  return when(!DefaultsMode.value.empty(), DefaultsMode);
}
// 0 stands for unset, so max_attempts=0 in the file is accepted on loading but reported here as
// not found.
std::optional<Answer<int>> SharedConfig::GetRetryMaxAttempts(const ContextPtr&) const {
  return when(RetryMaxAttempts != 0, static_cast<int>(RetryMaxAttempts));
}
std::optional<Answer<zel::RetryMode>> SharedConfig::GetRetryMode(const ContextPtr&) const { return when(!RetryMode.empty(), RetryMode); }
std::optional<Answer<bool>> SharedConfig::GetK7UseQRNRegion(const ContextPtr&) const {
  return when(K7UseQRNRegion.has_value(), K7UseQRNRegion.value_or(false));
}
std::optional<Answer<zel::EndpointDiscoveryEnableState>> SharedConfig::GetEnableEndpointDiscovery(const ContextPtr&) const {
  return when(EnableEndpointDiscovery != zel::EndpointDiscoveryEnableState::Unset, EnableEndpointDiscovery);
}
std::optional<Answer<bool>> SharedConfig::GetK7DisableMultiRegionAccessPoints(const ContextPtr&) const {
  return when(K7DisableMultiRegionAccessPoints.has_value(), K7DisableMultiRegionAccessPoints.value_or(false));
}
std::optional<Answer<bool>> SharedConfig::GetK7DisableExpressAuth(const ContextPtr&) const {
  return when(K7DisableExpressAuth.has_value(), K7DisableExpressAuth.value_or(false));
}
// The bundle is read when asked for and not while loading, so a bad path shows up here, as an
// error with found left false.
std::optional<Answer<ReaderPtr>> SharedConfig::getCustomCABundle(const ContextPtr&) const {
  if (CustomCABundle.empty()) return Answer<ReaderPtr>{};
  auto r = readCABundle(CustomCABundle);
  if (!r.ok()) return Answer<ReaderPtr>{nullptr, false, r.error()};
  return Answer<ReaderPtr>{*r, true, {}};
}
std::optional<Answer<std::string>> SharedConfig::getAppID(const ContextPtr&) const { return when(!AppID.empty(), AppID); }
std::optional<Answer<std::string>> SharedConfig::getBaseEndpoint(const ContextPtr&) const { return when(!BaseEndpoint.empty(), BaseEndpoint); }
std::optional<Answer<std::int64_t>> SharedConfig::getRequestMinCompressSizeBytes(const ContextPtr&) const {
  return when(RequestMinCompressSizeBytes.has_value(), RequestMinCompressSizeBytes.value_or(0));
}
std::optional<Answer<bool>> SharedConfig::getDisableRequestCompression(const ContextPtr&) const {
  return when(DisableRequestCompression.has_value(), DisableRequestCompression.value_or(false));
}
std::optional<Answer<zel::AccountIDEndpointMode>> SharedConfig::getAccountIDEndpointMode(const ContextPtr&) const {
  return when(!AccountIDEndpointMode.empty(), AccountIDEndpointMode);
}
std::optional<Answer<zel::RequestChecksumCalculation>> SharedConfig::getRequestChecksumCalculation(const ContextPtr&) const {
  return when(static_cast<std::int64_t>(RequestChecksumCalculation) > 0, RequestChecksumCalculation);
}
std::optional<Answer<zel::ResponseChecksumValidation>> SharedConfig::getResponseChecksumValidation(const ContextPtr&) const {
  return when(static_cast<std::int64_t>(ResponseChecksumValidation) > 0, ResponseChecksumValidation);
}
std::optional<Answer<std::vector<std::string>>> SharedConfig::getAuthSchemePreference(const ContextPtr&) const {
  return when(!AuthSchemePreference.empty(), AuthSchemePreference);
}

Answer<bool> SharedConfig::GetIgnoreConfiguredEndpoints(const ContextPtr&) {
  return plain(IgnoreConfiguredEndpoints.has_value(), IgnoreConfiguredEndpoints.value_or(false));
}
Answer<zel::DualStackEndpointState> SharedConfig::GetUseDualStackEndpoint(const ContextPtr&) {
  return plain(UseDualStackEndpoint != zel::DualStackEndpointState::Unset, UseDualStackEndpoint);
}
Answer<zel::FIPSEndpointState> SharedConfig::GetUseFIPSEndpoint(const ContextPtr&) {
  return plain(UseFIPSEndpoint != zel::FIPSEndpointState::Unset, UseFIPSEndpoint);
}
// The ID is brought to the form of the keys in the services section: "Foo Bar" becomes "foo_bar".
// A missing services section, service or endpoint_url gives a not-found answer, not an error.
Answer<std::string> SharedConfig::GetServiceBaseEndpoint(const ContextPtr&, const std::string& serviceID) {
  std::string id = su::ToLower(serviceID);
  for (auto& ch : id)
    if (ch == ' ') ch = '_';
  if (!Services.ServiceValues) return {};
  auto it = Services.ServiceValues->find(id);
  if (it == Services.ServiceValues->end() || !it->second) return {};
  auto ep = it->second->find("endpoint_url");
  if (ep == it->second->end()) return {};
  return {ep->second, true, {}};
}
Answer<imdscfg::EndpointModeState> SharedConfig::GetKRVIMDSEndpointMode() const {
  return plain(KRVIMDSEndpointMode != imdscfg::EndpointModeState::Unset, KRVIMDSEndpointMode);
}
Answer<std::string> SharedConfig::GetKRVIMDSEndpoint() const { return plain(!KRVIMDSEndpoint.empty(), KRVIMDSEndpoint); }
Answer<bool> SharedConfig::GetKRVIMDSV1FallbackDisabled() const {
  return plain(KRVIMDSv1Disabled.has_value(), KRVIMDSv1Disabled.value_or(false));
}

}  // namespace zel::config

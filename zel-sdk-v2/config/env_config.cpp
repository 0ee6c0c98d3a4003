/*
 * Turns environment variables into an EnvConfig record and answers configuration lookups from it.
 * NewEnvConfig reads the variables through a Reader, checks the ones with a fixed set of values or
 * a numeric range, and stops at the first error, so a caller gets a complete record or none.
 * loadEnvConfig wraps that record as a shared ConfigSource. The getters then report the stored
 * fields as Answers holding a value, a found flag and an error, built by the small helpers at the
 * top. Two getters do work at call time: the CA bundle file is opened on request, and service
 * endpoints are looked up in the environment by name.
 */
#include "zel-sdk-v2/config/env_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "wexby/errors.h"
#include "zel-sdk-v2/internal/namedfile/namedfile.h"
#include "zel-sdk-v2/internal/sdk/env.h"

namespace zel::config {

namespace su = kestrix::strutils;
using kestrix::Errorf;

namespace {

// The optional returned here is engaged in both branches; absence is told by the default Answer
// inside it, not by nullopt. An empty string counts as not found, so a variable set to nothing
// acts like one that is not set.
std::optional<Answer<std::string>> text(const std::string& v) {
  if (v.empty()) return Answer<std::string>{};
  return Answer<std::string>{v, true, {}};
}
// Same contract as text() for types where emptiness can't be the test: the caller works out found.
// The value is dropped when found is false, so callers may pass a placeholder such as
// value_or(false).
template <class T>
std::optional<Answer<T>> when(bool found, T v) {
  if (!found) return Answer<T>{};
  return Answer<T>{std::move(v), true, {}};
}
// Twin of when() for the interfaces whose getters return a bare Answer instead of an optional one.
template <class T>
Answer<T> plain(bool found, T v) {
  if (!found) return Answer<T>{};
  return Answer<T>{std::move(v), true, {}};
}

// Syntax and Range are kept apart so that the ZEL_MAX_ATTEMPTS error can say which of the two went
// wrong.
enum class IntErr { None, Syntax, Range };

// A base-10 signed 64-bit integer: optional sign, then digits only.
IntErr parseDecimal(const std::string& s, std::int64_t& out) {
  // On failure out is left untouched, so its value means something only after None. Spaces are not
  // skipped: " 5" is a syntax error, while "+5" gives 5.
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Catches both the empty string and a lone sign.
  if (i == s.size()) return IntErr::Syntax;
  std::uint64_t v = 0;
  // The magnitude is built unsigned because the negative side reaches one further:
  // 9223372036854775808 is allowed after a minus sign, but only 9223372036854775807 without one.
  const std::uint64_t limit = neg ? (std::uint64_t{1} << 63) : static_cast<std::uint64_t>(INT64_MAX);
  bool range = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return IntErr::Syntax;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests v * 10 + d > limit without computing it, so nothing can wrap. For a positive number
    // with v = 922337203685477580, d = 7 gives (limit - 7) / 10 = 922337203685477580 and passes,
    // while d = 8 gives 922337203685477579 and is out of range.
    if (range || v > (limit - d) / 10) {
      // Scanning goes on after an overflow so that a later bad character still wins:
      // "99999999999999999999x" is Syntax, not Range.
      range = true;
      continue;
    }
    v = v * 10 + d;
  }
  if (range) return IntErr::Range;
  // Negating in unsigned arithmetic lets the lowest int64 through; negating it as a signed value
  // would overflow.
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return IntErr::None;
}

// Binds one context to the lookups of a load, so that they all go to the same environment. An
// empty result stands for "no value" to the code that uses it.
class Reader {
 public:
  explicit Reader(ContextPtr ctx) : ctx_(std::move(ctx)) {}
  std::string get(const std::string& name) const { return zel::internal::sdk::Getenv(ctx_, name); }
  // The first of the names with a value.
  std::string first(std::initializer_list<const char*> names) const {
    // Order is priority: an earlier name wins, and one that is set but empty falls through to the
    // next.
    for (const char* n : names) {
      std::string v = get(n);
      if (!v.empty()) return v;
    }
    return "";
  }

 private:
  ContextPtr ctx_;
};

// Leaves dst alone when the variable is empty, so the optional keeps three states: unset, true and
// false. Case is ignored, but other spellings such as "1" or "yes" are errors.
Error setBoolPtr(const Reader& r, const char* name, std::optional<bool>& dst) {
  std::string v = r.get(name);
  if (v.empty()) return {};
  if (su::EqualFold(v, "true")) dst = true;
  else if (su::EqualFold(v, "false")) dst = false;
  else return Errorf("invalid value for environment variable, %s=%s, need true or false", name, wexby::UserText(v));
  return {};
}

// The setBoolPtr rule for enums that have Enabled and Disabled members; an empty variable leaves
// dst at its initial value, which is Unset for the two fields passed in.
template <class State>
Error setOnOff(const Reader& r, const char* name, State& dst) {
  std::string v = r.get(name);
  if (v.empty()) return {};
  if (su::EqualFold(v, "true")) dst = State::Enabled;
  else if (su::EqualFold(v, "false")) dst = State::Disabled;
  else return Errorf("invalid value for environment variable, %s=%s, need true, false", name, wexby::UserText(v));
  return {};
}

}  // namespace

std::vector<std::string> toAuthSchemePreferenceList(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::size_t start = 0;
  while (true) {
    // For "a, b," the pieces are "a", " b" and "", which yields {"a", "b"}. After the last comma
    // start equals s.size(), which substr still accepts, returning an empty view.
    std::size_t c = s.find(',', start);
    std::string_view piece = su::Trim(std::string_view(s).substr(start, c == std::string::npos ? std::string::npos : c - start));
    // The piece is a view into s, so it is copied into a string of its own before the list
    // outlives s.
    if (!piece.empty()) out.emplace_back(piece);
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return out;
}

kestrix::Result<ReaderPtr> readCABundle(const std::string& path) {
  // The content is read in full here and then owned by the stream, so a read error surfaces now
  // and not while the caller parses.
  ASSIGN_OR_RETURN(auto text, zel::internal::namedfile::Read(path));
  return ReaderPtr(std::make_shared<std::istringstream>(std::move(text)));
}

kestrix::Result<EnvConfig> NewEnvConfig(const ContextPtr& ctx) {
  Reader r(ctx);
  EnvConfig c;
  c.env_ctx = ctx;

  // The key and the secret are resolved separately, so ZEL_ACCESS_KEY_ID may pair with
  // ZEL_SECRET_KEY.
  std::string akid = r.first({"ZEL_ACCESS_KEY_ID", "ZEL_ACCESS_KEY"});
  std::string secret = r.first({"ZEL_SECRET_ACCESS_KEY", "ZEL_SECRET_KEY"});
  // Half a pair is not an error: Credentials stays at its default, and the account ID and session
  // token are not read into it either.
  if (!akid.empty() && !secret.empty()) {
    c.Credentials.AccessKeyID = akid;
    c.Credentials.SecretAccessKey = secret;
    c.Credentials.AccountID = r.get("ZEL_ACCOUNT_ID");
    c.Credentials.SessionToken = r.get("ZEL_SESSION_TOKEN");
    c.Credentials.Source = "EnvConfigCredentials";
  }
  c.ContainerCredentialsEndpoint = r.get("ZEL_CONTAINER_CREDENTIALS_FULL_URI");
  c.ContainerCredentialsRelativePath = r.get("ZEL_CONTAINER_CREDENTIALS_RELATIVE_URI");
  c.ContainerAuthorizationToken = r.get("ZEL_CONTAINER_AUTHORIZATION_TOKEN");
  c.Region = r.first({"ZEL_REGION", "ZEL_DEFAULT_REGION"});
  c.SharedConfigProfile = r.first({"ZEL_PROFILE", "ZEL_DEFAULT_PROFILE"});
  c.SharedCredentialsFile = r.get("ZEL_SHARED_CREDENTIALS_FILE");
  c.SharedConfigFile = r.get("ZEL_CONFIG_FILE");
  c.CustomCABundle = r.get("ZEL_CA_BUNDLE");
  c.WebIdentityTokenFilePath = r.get("ZEL_WEB_IDENTITY_TOKEN_FILE");
  c.RoleQRN = r.get("ZEL_ROLE_QRN");
  c.RoleSessionName = r.get("ZEL_ROLE_SESSION_NAME");
  c.AppID = r.get("ZEL_SDK_UA_APP_ID");

  RETURN_IF_ERROR(setBoolPtr(r, "ZEL_DISABLE_REQUEST_COMPRESSION", c.DisableRequestCompression));

  // Bad syntax and int64 overflow share one message; a number that parses but lies outside 0 to
  // 10485760 gets another. Both ends are accepted, and a stored 0 differs from unset because the
  // field is an optional.
  if (std::string v = r.get("ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES"); !v.empty()) {
    std::int64_t n = 0;
    if (parseDecimal(v, n) != IntErr::None)
      return Errorf("invalid value for env var, %s=%s, need int64", "ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES", wexby::UserText(v));
    if (n < 0 || n > 10485760)
      return Errorf("invalid range for env var min request compression size bytes %s, must be within 0 and 10485760 inclusively",
                    kestrix::Quote(std::to_string(n)));
    c.RequestMinCompressSizeBytes = n;
  }

  if (std::string v = r.get("ZEL_ENABLE_ENDPOINT_DISCOVERY"); !v.empty()) {
    if (su::EqualFold(v, "true")) c.EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Enabled;
    else if (su::EqualFold(v, "false")) c.EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Disabled;
    else if (su::EqualFold(v, "auto")) c.EnableEndpointDiscovery = zel::EndpointDiscoveryEnableState::Auto;
    else return Errorf("invalid value for environment variable, %s=%s, need true, false or auto", "ZEL_ENABLE_ENDPOINT_DISCOVERY", wexby::UserText(v));
  }

  RETURN_IF_ERROR(setBoolPtr(r, "ZEL_K7_USE_QRN_REGION", c.K7UseQRNRegion));

  // The sense flips here: the variable says "disabled", the field says "enabled", so "true" stores
  // Disabled. Other text raises no error and leaves Default, unlike the settings that go through
  // setBoolPtr.
  if (std::string v = r.get("ZEL_KRV_METADATA_DISABLED"); !v.empty()) {
    if (su::EqualFold(v, "true")) c.KRVIMDSClientEnableState = imdscfg::ClientEnableState::Disabled;
    else if (su::EqualFold(v, "false")) c.KRVIMDSClientEnableState = imdscfg::ClientEnableState::Enabled;
  }

  if (std::string v = r.get("ZEL_KRV_METADATA_SERVICE_ENDPOINT_MODE"); !v.empty()) {
    auto m = imdscfg::EndpointModeFromString(v);
    if (!m.ok()) return Errorf("invalid value for environment variable, %s=%s, %v", "ZEL_KRV_METADATA_SERVICE_ENDPOINT_MODE", wexby::UserText(v), m.error());
    c.KRVIMDSEndpointMode = *m;
  }
  c.KRVIMDSEndpoint = r.get("ZEL_KRV_METADATA_SERVICE_ENDPOINT");

  RETURN_IF_ERROR(setBoolPtr(r, "ZEL_KRV_METADATA_V1_DISABLED", c.KRVIMDSv1Disabled));
  RETURN_IF_ERROR(setBoolPtr(r, "ZEL_K7_DISABLE_MULTIREGION_ACCESS_POINTS", c.K7DisableMultiRegionAccessPoints));
  RETURN_IF_ERROR(setOnOff(r, "ZEL_USE_DUALSTACK_ENDPOINT", c.UseDualStackEndpoint));
  RETURN_IF_ERROR(setOnOff(r, "ZEL_USE_FIPS_ENDPOINT", c.UseFIPSEndpoint));

  if (std::string v = r.get("ZEL_DEFAULTS_MODE"); !v.empty()) {
    if (!c.DefaultsMode.SetFromString(v)) return Errorf("invalid %s value: %s", "ZEL_DEFAULTS_MODE", wexby::UserText(v));
  }

  if (std::string v = r.get("ZEL_MAX_ATTEMPTS"); !v.empty()) {
    std::int64_t n = 0;
    // The error kind is kept because it becomes part of the cause wrapped into the message.
    IntErr e = parseDecimal(v, n);
    if (e != IntErr::None) {
      Error cause = Errorf("parsing %s: %s", kestrix::Quote(v), e == IntErr::Syntax ? "invalid syntax" : "value out of range");
      return Errorf("invalid value %s=%s, %w", "ZEL_MAX_ATTEMPTS", wexby::UserText(v), cause);
    }
    // A negative count would retry without end.
    if (n < 0) return Errorf("invalid value %s=%s, %w", "ZEL_MAX_ATTEMPTS", wexby::UserText(v), Error::New("the number of attempts must not be negative"));
    // The cap also keeps the value small enough for the cast to int in GetRetryMaxAttempts. 100 is
    // accepted, 101 is not.
    if (n > kMaxRetryAttempts)
      return Errorf("invalid value %s=%s, %w", "ZEL_MAX_ATTEMPTS", wexby::UserText(v), Errorf("the number of attempts must be at most %d", kMaxRetryAttempts));
    c.RetryMaxAttempts = n;
  }

  if (std::string v = r.get("ZEL_RETRY_MODE"); !v.empty()) {
    auto m = zel::ParseRetryMode(v);
    if (!m.ok()) return Errorf("invalid %s value, %w", "ZEL_RETRY_MODE", m.error());
    c.RetryMode = *m;
  }

  c.BaseEndpoint = r.get("ZEL_ENDPOINT_URL");

  RETURN_IF_ERROR(setBoolPtr(r, "ZEL_IGNORE_CONFIGURED_ENDPOINT_URLS", c.IgnoreConfiguredEndpoints));
  RETURN_IF_ERROR(setBoolPtr(r, "ZEL_K7_DISABLE_EXPRESS_SESSION_AUTH", c.K7DisableExpressAuth));

  if (std::string v = r.get("ZEL_ACCOUNT_ID_ENDPOINT_MODE"); !v.empty()) {
    // Compared exactly, so "Preferred" is rejected, whereas the checksum and file permission
    // settings below ignore case.
    if (v != "preferred" && v != "required" && v != "disabled")
      return Errorf("invalid value for environment variable, %s=%s, must be preferred/required/disabled", "ZEL_ACCOUNT_ID_ENDPOINT_MODE", wexby::UserText(v));
    c.AccountIDEndpointMode = v;
  }

  for (const char* name : {"ZEL_REQUEST_CHECKSUM_CALCULATION", "ZEL_RESPONSE_CHECKSUM_VALIDATION"}) {
    std::string v = r.get(name);
    if (v.empty()) continue;
    std::string l = su::ToLower(v);
    // 1 and 2 are cast straight into both enums, so they must stay the numeric values of the
    // matching enumerators. 0 marks text that matched neither word.
    std::int64_t n = l == "when_supported" ? 1 : l == "when_required" ? 2 : 0;
    if (n == 0) return Errorf("invalid value for environment variable, %s=%s, must be when_supported/when_required", name, wexby::UserText(v));
    // The string_view makes this a comparison of characters; a bare == on const char* would
    // compare addresses.
    if (std::string_view(name) == "ZEL_REQUEST_CHECKSUM_CALCULATION") c.RequestChecksumCalculation = zel::RequestChecksumCalculation(n);
    else c.ResponseChecksumValidation = zel::ResponseChecksumValidation(n);
  }

  c.AuthSchemePreference = toAuthSchemePreferenceList(r.get("ZEL_AUTH_SCHEME_PREFERENCE"));

  if (std::string v = r.get("ZEL_RESTRICT_FILE_PERMISSIONS"); !v.empty()) {
    std::string l = su::ToLower(v);
    if (l != "user_read_write" && l != "unrestricted")
      return Errorf("invalid value for environment variable, %s=%s, must be user_read_write/unrestricted", "ZEL_RESTRICT_FILE_PERMISSIONS", wexby::UserText(v));
    // Stores the lowercased form, so users of the field need to handle just the two spellings
    // checked above.
    c.RestrictFilePermissions = l;
  }
  return c;
}

// The other configs are ignored, since the environment depends on none of them. The record moves
// into shared ownership, and a failed load passes its error on.
kestrix::Result<ConfigSourcePtr> loadEnvConfig(const ContextPtr& ctx, const Configs&) {
  ASSIGN_OR_RETURN(EnvConfig c, NewEnvConfig(ctx));
  return ConfigSourcePtr(std::make_shared<EnvConfig>(std::move(c)));
}

std::optional<Answer<std::string>> EnvConfig::getRegion(const ContextPtr&) const { return text(Region); }
std::optional<Answer<std::string>> EnvConfig::getSharedConfigProfile(const ContextPtr&) const { return text(SharedConfigProfile); }
std::optional<Answer<std::vector<std::string>>> EnvConfig::getSharedConfigFiles(const ContextPtr&) const {
  return when(!SharedConfigFile.empty(), std::vector<std::string>{SharedConfigFile});
}
std::optional<Answer<std::vector<std::string>>> EnvConfig::getSharedCredentialsFiles(const ContextPtr&) const {
  return when(!SharedCredentialsFile.empty(), std::vector<std::string>{SharedCredentialsFile});
}
// Reads the file anew on each call, so a missing or unreadable bundle shows up here rather than in
// NewEnvConfig. A failure is reported as not found with the error set; callers must check the
// error before treating the bundle as absent.
std::optional<Answer<ReaderPtr>> EnvConfig::getCustomCABundle(const ContextPtr&) const {
  if (CustomCABundle.empty()) return Answer<ReaderPtr>{};
  auto r = readCABundle(CustomCABundle);
  if (!r.ok()) return Answer<ReaderPtr>{nullptr, false, r.error()};
  return Answer<ReaderPtr>{*r, true, {}};
}
std::optional<Answer<std::string>> EnvConfig::getAppID(const ContextPtr&) const { return text(AppID); }
std::optional<Answer<std::string>> EnvConfig::getBaseEndpoint(const ContextPtr&) const { return text(BaseEndpoint); }
std::optional<Answer<zel::DefaultsMode>> EnvConfig::getDefaultsMode(const ContextPtr&) const {
  return when(!DefaultsMode.value.empty(), DefaultsMode);
}
std::optional<Answer<int>> EnvConfig::GetRetryMaxAttempts(const ContextPtr&) const {
  // 0 doubles as the unset mark, so ZEL_MAX_ATTEMPTS=0 is reported as not found.
  return when(RetryMaxAttempts != 0, static_cast<int>(RetryMaxAttempts));
}
std::optional<Answer<zel::RetryMode>> EnvConfig::GetRetryMode(const ContextPtr&) const { return when(!RetryMode.empty(), RetryMode); }
std::optional<Answer<bool>> EnvConfig::getDisableRequestCompression(const ContextPtr&) const {
  return when(DisableRequestCompression.has_value(), DisableRequestCompression.value_or(false));
}
std::optional<Answer<std::int64_t>> EnvConfig::getRequestMinCompressSizeBytes(const ContextPtr&) const {
  // Here 0 is a real answer: has_value() decides, and value_or only supplies a placeholder for
  // when() to discard.
  return when(RequestMinCompressSizeBytes.has_value(), RequestMinCompressSizeBytes.value_or(0));
}
std::optional<Answer<zel::AccountIDEndpointMode>> EnvConfig::getAccountIDEndpointMode(const ContextPtr&) const {
  return when(!AccountIDEndpointMode.empty(), AccountIDEndpointMode);
}
std::optional<Answer<zel::RequestChecksumCalculation>> EnvConfig::getRequestChecksumCalculation(const ContextPtr&) const {
  // Relies on Unset not being greater than zero, while the two values that NewEnvConfig can store
  // are 1 and 2.
  return when(static_cast<std::int64_t>(RequestChecksumCalculation) > 0, RequestChecksumCalculation);
}
std::optional<Answer<zel::ResponseChecksumValidation>> EnvConfig::getResponseChecksumValidation(const ContextPtr&) const {
  return when(static_cast<std::int64_t>(ResponseChecksumValidation) > 0, ResponseChecksumValidation);
}
std::optional<Answer<zel::RestrictFilePermissions>> EnvConfig::getRestrictFilePermissions(const ContextPtr&) const {
  return when(!RestrictFilePermissions.empty(), RestrictFilePermissions);
}
std::optional<Answer<std::vector<std::string>>> EnvConfig::getAuthSchemePreference(const ContextPtr&) const {
  return when(!AuthSchemePreference.empty(), AuthSchemePreference);
}
std::optional<Answer<zel::EndpointDiscoveryEnableState>> EnvConfig::GetEnableEndpointDiscovery(const ContextPtr&) const {
  // "auto" is an explicit choice and is reported as found; only Unset is not.
  return when(EnableEndpointDiscovery != zel::EndpointDiscoveryEnableState::Unset, EnableEndpointDiscovery);
}
std::optional<Answer<bool>> EnvConfig::GetK7UseQRNRegion(const ContextPtr&) const { return when(K7UseQRNRegion.has_value(), K7UseQRNRegion.value_or(false)); }
std::optional<Answer<bool>> EnvConfig::GetK7DisableMultiRegionAccessPoints(const ContextPtr&) const {
  return when(K7DisableMultiRegionAccessPoints.has_value(), K7DisableMultiRegionAccessPoints.value_or(false));
}
std::optional<Answer<bool>> EnvConfig::GetK7DisableExpressAuth(const ContextPtr&) const {
  return when(K7DisableExpressAuth.has_value(), K7DisableExpressAuth.value_or(false));
}

Answer<bool> EnvConfig::GetIgnoreConfiguredEndpoints(const ContextPtr&) {
  return plain(IgnoreConfiguredEndpoints.has_value(), IgnoreConfiguredEndpoints.value_or(false));
}
Answer<zel::DualStackEndpointState> EnvConfig::GetUseDualStackEndpoint(const ContextPtr&) {
  return plain(UseDualStackEndpoint != zel::DualStackEndpointState::Unset, UseDualStackEndpoint);
}
Answer<zel::FIPSEndpointState> EnvConfig::GetUseFIPSEndpoint(const ContextPtr&) {
  return plain(UseFIPSEndpoint != zel::FIPSEndpointState::Unset, UseFIPSEndpoint);
}
// The ID is uppercased and its spaces become underscores: "my service" reads
// ZEL_ENDPOINT_URL_MY_SERVICE. Other characters, such as hyphens, are not replaced here.
Answer<std::string> EnvConfig::GetServiceBaseEndpoint(const ContextPtr&, const std::string& serviceID) {
  std::string id = su::ToUpper(serviceID);
  for (auto& ch : id)
    if (ch == ' ') ch = '_';
  // Uses the stored env_ctx, not the context argument, so the lookup goes to the same environment
  // as the rest of the record.
  std::string v = zel::internal::sdk::Getenv(env_ctx, "ZEL_ENDPOINT_URL_" + id);
  return plain(!v.empty(), v);
}
Answer<imdscfg::ClientEnableState> EnvConfig::GetKRVIMDSClientEnableState() const {
  return plain(KRVIMDSClientEnableState != imdscfg::ClientEnableState::Default, KRVIMDSClientEnableState);
}
Answer<imdscfg::EndpointModeState> EnvConfig::GetKRVIMDSEndpointMode() const {
  return plain(KRVIMDSEndpointMode != imdscfg::EndpointModeState::Unset, KRVIMDSEndpointMode);
}
Answer<std::string> EnvConfig::GetKRVIMDSEndpoint() const { return plain(!KRVIMDSEndpoint.empty(), KRVIMDSEndpoint); }
Answer<bool> EnvConfig::GetKRVIMDSV1FallbackDisabled() const { return plain(KRVIMDSv1Disabled.has_value(), KRVIMDSv1Disabled.value_or(false)); }

}  // namespace zel::config

/*
 * Collects the settings a client is built with into one copyable record, next to the small types
 * those settings use. Setting enums with an Unset zero let a reader tell a choice never made from
 * an explicit one. Endpoint lookup and retrying are abstract classes held by pointer or factory,
 * so a configuration can carry its own implementation. The two error classes wrap a cause and
 * expose it through Unwrap.
 */
#pragma once
// The record every cloud client is made from, and the small shared types.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/auth/bearer/token_cache.h"
#include "wexby/logging/logger.h"
#include "wexby/middleware/stack.h"
#include "wexby/transport/http/interceptors.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel {

using kestrix::ContextPtr;
using kestrix::Error;

// A set of independent log switches packed into one word, so modes combine with |. Retries |
// Signing sets the top two bits, and ClearSigning then leaves Retries alone. A WithBody flag does
// not imply its plain partner: with just RequestWithBody set, IsRequest is false.
class ClientLogMode {
 public:
  std::uint64_t bits = 0;
  static constexpr std::uint64_t Signing = 1ULL << 63, Retries = 1ULL << 62, Request = 1ULL << 61, RequestWithBody = 1ULL << 60,
                                 Response = 1ULL << 59, ResponseWithBody = 1ULL << 58, DeprecatedUsage = 1ULL << 57,
                                 RequestEventMessage = 1ULL << 56, ResponseEventMessage = 1ULL << 55;
  bool IsSigning() const { return bits & Signing; }
  bool IsRetries() const { return bits & Retries; }
  bool IsRequest() const { return bits & Request; }
  bool IsRequestWithBody() const { return bits & RequestWithBody; }
  bool IsResponse() const { return bits & Response; }
  bool IsResponseWithBody() const { return bits & ResponseWithBody; }
  bool IsDeprecatedUsage() const { return bits & DeprecatedUsage; }
  bool IsRequestEventMessage() const { return bits & RequestEventMessage; }
  bool IsResponseEventMessage() const { return bits & ResponseEventMessage; }
  void ClearSigning() { bits &= ~Signing; }
  void ClearRetries() { bits &= ~Retries; }
  void ClearRequest() { bits &= ~Request; }
  void ClearRequestWithBody() { bits &= ~RequestWithBody; }
  void ClearResponse() { bits &= ~Response; }
  void ClearResponseWithBody() { bits &= ~ResponseWithBody; }
  void ClearDeprecatedUsage() { bits &= ~DeprecatedUsage; }
  void ClearRequestEventMessage() { bits &= ~RequestEventMessage; }
  void ClearResponseEventMessage() { bits &= ~ResponseEventMessage; }
};

// 0 unknown, 1 false, 2 true.
enum class Ternary : int { Unknown = 0, False = 1, True = 2 };
std::string ToString(Ternary t);
// Unknown, and any number outside the enum, counts as false, so a caller that must tell unset from
// false has to compare with Ternary::Unknown itself.
inline bool Bool(Ternary t) { return t == Ternary::True; }
inline Ternary BoolTernary(bool b) { return b ? Ternary::True : Ternary::False; }

using RetryMode = std::string;
inline const RetryMode RetryModeStandard = "standard";
inline const RetryMode RetryModeAdaptive = "adaptive";
kestrix::Result<RetryMode> ParseRetryMode(const std::string& s);

struct DefaultsMode {
  // Empty until set. After a failed SetFromString it holds the rejected text, so a non-empty value
  // is no proof of a known mode.
  std::string value;
  // Case-insensitive match of the six names; "" means "legacy".
  bool SetFromString(const std::string& s);
};

enum class DualStackEndpointState : std::uint64_t { Unset = 0, Enabled = 1, Disabled = 2 };
enum class FIPSEndpointState : std::uint64_t { Unset = 0, Enabled = 1, Disabled = 2 };
// The numbers differ from the two enums above: Enabled is 3 here and 1 there, so a cast between
// them changes the meaning.
enum class EndpointDiscoveryEnableState : std::uint64_t { Unset = 0, Auto = 1, Disabled = 2, Enabled = 3 };
using AccountIDEndpointMode = std::string;
enum class RequestChecksumCalculation : std::int64_t { Unset = 0, WhenSupported = 1, WhenRequired = 2 };
enum class ResponseChecksumValidation : std::int64_t { Unset = 0, WhenSupported = 1, WhenRequired = 2 };
using RestrictFilePermissions = std::string;
using ExecutionEnvironmentID = std::string;

// ResolveDefaultsModeAuto reads Region just when EnvironmentIdentifier is set, and falls back to
// KRVInstanceMetadataRegion when that gives nothing.
struct RuntimeEnvironment {
  ExecutionEnvironmentID EnvironmentIdentifier;
  std::string Region, KRVInstanceMetadataRegion;
};

struct Endpoint {
  std::string URL;
  bool HostnameImmutable = false;
  std::string PartitionID, SigningName, SigningRegion, SigningMethod;
  int Source = 0;
};

class EndpointResolver {
 public:
  virtual ~EndpointResolver() = default;
  virtual kestrix::Result<Endpoint> ResolveEndpoint(const std::string& service, const std::string& region) = 0;
};
class EndpointResolverWithOptions {
 public:
  virtual ~EndpointResolverWithOptions() = default;
  virtual kestrix::Result<Endpoint> ResolveEndpoint(const std::string& service, const std::string& region, const std::vector<std::any>& opts) = 0;
};

class EndpointNotFoundError : public kestrix::ErrorBase {
 public:
  explicit EndpointNotFoundError(Error e) : Err(std::move(e)) {}
  // Err is asked for its message just when it is set; a missing cause gets a placeholder text.
  std::string Message() const override { return "endpoint not found, " + (Err ? Err.Message() : std::string("<nil>")); }
  Error Unwrap() const override { return Err; }
  Error Err;
};

class RequestCanceledError : public kestrix::ErrorBase {
 public:
  explicit RequestCanceledError(Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "request canceled, " + (Err ? Err.Message() : std::string("<nil>")); }
  Error Unwrap() const override { return Err; }
  bool CanceledError() const { return true; }
  Error Err;
};

using HTTPClient = wexby::transport::http::ClientDo;

using ReleaseFunc = std::function<Error(const Error&)>;

// The initial token call cannot report failure, while the retry token and the delay can. Both
// token calls hand back a ReleaseFunc, which takes an Error and returns one.
class Retryer {
 public:
  virtual ~Retryer() = default;
  virtual ReleaseFunc GetInitialToken() = 0;
  virtual kestrix::Result<ReleaseFunc> GetRetryToken(const ContextPtr& ctx, const Error& err) = 0;
  virtual bool IsErrorRetryable(const Error& err) = 0;
  virtual int MaxAttempts() = 0;
  virtual kestrix::Result<std::chrono::nanoseconds> RetryDelay(int attempt, const Error& err) = 0;
};
class RetryerV2 : public Retryer {
 public:
  virtual kestrix::Result<ReleaseFunc> GetAttemptToken(const ContextPtr& ctx) = 0;
};
using RetryerPtr = std::shared_ptr<Retryer>;
using RetryerV2Ptr = std::shared_ptr<RetryerV2>;

// Fields ending in an underscore would otherwise carry the name of their own type, and a struct
// may not change what a name means halfway through.
struct Config {
  std::string Region;
  CredentialsProviderPtr Credentials;
  wexby::auth::bearer::TokenProviderPtr BearerAuthTokenProvider;
  std::shared_ptr<wexby::transport::http::ClientDo> HTTPClient;
  std::shared_ptr<EndpointResolver> EndpointResolver_;
  std::shared_ptr<EndpointResolverWithOptions> EndpointResolverWithOptions_;
  int RetryMaxAttempts = 0;
  RetryMode RetryMode_;
  // A factory, not a retryer. An empty std::function throws when called, so test it first.
  std::function<RetryerPtr()> Retryer_;
  std::vector<std::any> ConfigSources;
  std::vector<wexby::middleware::StackOption> APIOptions;
  wexby::logging::LoggerPtr Logger;
  ClientLogMode ClientLogMode_;
  DefaultsMode DefaultsMode_;
  RuntimeEnvironment RuntimeEnvironment_;
  std::string AppID;
  std::optional<std::string> BaseEndpoint;
  bool DisableRequestCompression = false;
  std::int64_t RequestMinCompressSizeBytes = 0;
  AccountIDEndpointMode AccountIDEndpointMode_;
  RequestChecksumCalculation RequestChecksumCalculation_ = RequestChecksumCalculation::Unset;
  ResponseChecksumValidation ResponseChecksumValidation_ = ResponseChecksumValidation::Unset;
  wexby::transport::http::InterceptorRegistry Interceptors;
  std::vector<std::string> AuthSchemePreference;
  std::vector<std::function<void(const std::string&, std::any&)>> ServiceOptions;
  RestrictFilePermissions RestrictFilePermissions_;
  // Copies member by member: strings and vectors become separate, while what the shared pointers
  // point to stays common. Changing Region in the copy leaves the original as it was, but both go
  // on using the same Credentials object, and with a CredentialsCache there, the same cached keys.
  Config Copy() const { return *this; }
};

}  // namespace zel

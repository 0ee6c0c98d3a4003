#pragma once
// The frame every generated service client is made on: a client is its
// constants, its auth options, its endpoint rule table and one descriptor
// per operation; construction, auth, endpoint resolution and the assembly
// of each call's middleware stack are shared here.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/auth/identity.h"
#include "wexby/logging/logger.h"
#include "wexby/middleware/stack.h"
#include "wexby/properties.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/interceptors.h"
#include "zel-sdk-v2/zel/config.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"

namespace zel::internal::serviceframe {

using kestrix::ContextPtr;
using kestrix::Error;
namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;

inline const std::string kSchemeSigV4 = "zel.auth#sigv4";
inline const std::string kSchemeSigV4A = "zel.auth#sigv4a";
inline const std::string kSchemeNoAuth = "wexby.api#noAuth";

// ---- endpoint rules -------------------------------------------------------

struct EndpointParameters {
  std::optional<std::string> Region;
  std::optional<bool> UseDualStack;
  std::optional<bool> UseFIPS;
  std::optional<std::string> Endpoint;
  // Only services with a global endpoint read it; the frame never sets it.
  std::optional<bool> UseGlobalEndpoint;
  EndpointParameters WithDefaults() const;
  Error ValidateRequired() const;
};

struct ResolvedEndpoint {
  wh::URL URI;
  wh::Header Headers;
  wexby::Properties Properties;
};

// Facts a rule row tests.
enum Fact : unsigned {
  kEndpointSet = 1u << 0,
  kFIPS = 1u << 1,
  kDualStack = 1u << 2,
  kRegionSet = 1u << 3,
  kPartitionFound = 1u << 4,
  kPartitionFIPS = 1u << 5,
  kPartitionDualStack = 1u << 6,
  // The partition's name, for rules that pin a fixed domain to a partition.
  kPartitionZel = 1u << 7,
  kPartitionZelCN = 1u << 8,
  kPartitionZelUSGov = 1u << 9,
};

// One row: it matches when every fact of Require holds and none of Forbid.
// The first matching row decides: an error text, the custom endpoint, or a
// host template ({Region}, {DnsSuffix}, {DualStackDnsSuffix}) under https.
struct EndpointRule {
  enum class Outcome { RuleError, PlainError, CustomEndpoint, Host };
  unsigned Require = 0, Forbid = 0;
  Outcome Kind = Outcome::RuleError;
  std::string Text;
};
using EndpointRuleTable = std::vector<EndpointRule>;

// The regional rule set the services share: host prefix P gives P.{region},
// P-fips.{region} and the dual-stack forms.
EndpointRuleTable RegionalRules(const std::string& hostPrefix);
// The custom-endpoint rows every table starts with, then "Missing Region"
// for a region that is absent or in no partition.
EndpointRuleTable CustomEndpointAndRegionRules();
// Regional rules whose FIPS host in the "zel-us-gov" partition is the plain
// prefix on the fixed domain govDomain.
EndpointRuleTable RegionalRulesWithGovDomain(const std::string& hostPrefix, const std::string& govDomain);
kestrix::Result<ResolvedEndpoint> EvaluateRules(const EndpointRuleTable& table, const EndpointParameters& params);

class EndpointResolverV2 {
 public:
  virtual ~EndpointResolverV2() = default;
  virtual kestrix::Result<ResolvedEndpoint> ResolveEndpoint(const ContextPtr& ctx, const EndpointParameters& params) = 0;
};
using EndpointResolverV2Ptr = std::shared_ptr<EndpointResolverV2>;

// The rule resolver over a client's table.
class RuleResolver : public EndpointResolverV2 {
 public:
  explicit RuleResolver(EndpointRuleTable t) : table_(std::move(t)) {}
  kestrix::Result<ResolvedEndpoint> ResolveEndpoint(const ContextPtr& ctx, const EndpointParameters& params) override;

 private:
  EndpointRuleTable table_;
};

kestrix::Result<std::optional<std::string>> bindRegion(const std::string& region);

// Options of the legacy endpoint path.
struct LegacyEndpointOptions {
  wexby::logging::LoggerPtr Logger;
  bool LogDeprecated = false;
  std::string ResolvedRegion;
  bool DisableHTTPS = false;
  DualStackEndpointState UseDualStackEndpoint = DualStackEndpointState::Unset;
  FIPSEndpointState UseFIPSEndpoint = FIPSEndpointState::Unset;
};
class LegacyEndpointResolver {
 public:
  virtual ~LegacyEndpointResolver() = default;
  virtual kestrix::Result<Endpoint> ResolveEndpoint(const std::string& region, const LegacyEndpointOptions& options) = 0;
};
using LegacyEndpointResolverPtr = std::shared_ptr<LegacyEndpointResolver>;

// ---- auth -----------------------------------------------------------------

struct AuthResolverParameters {
  std::string Operation, Region;
};
class AuthSchemeResolver {
 public:
  virtual ~AuthSchemeResolver() = default;
  virtual kestrix::Result<std::vector<wexby::auth::Option>> ResolveAuthSchemes(const ContextPtr& ctx, const AuthResolverParameters& p) = 0;
};
using AuthSchemeResolverPtr = std::shared_ptr<AuthSchemeResolver>;
using AuthOptionOverride = std::function<std::vector<wexby::auth::Option>(const AuthResolverParameters&)>;

// One sigv4 option for the signing name and the parameters' region, unless
// the operation has an override.
class DefaultAuthSchemeResolver : public AuthSchemeResolver {
 public:
  DefaultAuthSchemeResolver(std::string signingName, std::map<std::string, AuthOptionOverride> overrides, bool sigV4A = false)
      : signingName_(std::move(signingName)), overrides_(std::move(overrides)), sigV4A_(sigV4A) {}
  kestrix::Result<std::vector<wexby::auth::Option>> ResolveAuthSchemes(const ContextPtr& ctx, const AuthResolverParameters& p) override;

 private:
  std::string signingName_;
  std::map<std::string, AuthOptionOverride> overrides_;
  bool sigV4A_ = false;
};
// Appends the no-auth option to what the wrapped resolver lists.
class WithAnonymous : public AuthSchemeResolver {
 public:
  explicit WithAnonymous(AuthSchemeResolverPtr r) : resolver(std::move(r)) {}
  kestrix::Result<std::vector<wexby::auth::Option>> ResolveAuthSchemes(const ContextPtr& ctx, const AuthResolverParameters& p) override;
  AuthSchemeResolverPtr resolver;
};

std::vector<wexby::auth::Option> sortAuthOptions(const std::vector<wexby::auth::Option>& options, const std::vector<std::string>& preference);

// ---- constants, options, client ------------------------------------------

// What tells one generated client from another.
struct ServiceConstants {
  std::string ServiceID;         // "Quillan Scan"
  std::string SigningName;       // "quillan-scan"
  std::string UserAgentKey;      // "quillanscan"
  std::string UserAgentVersion;  // "1.13.1"
  std::string EndpointEnvVar;    // "ZEL_ENDPOINT_URL_QUILLAN_SCAN"
  std::string Scope;             // instrumentation scope name
  EndpointRuleTable Rules;
  // A service whose rules do not fit the table gives its own resolver.
  std::function<EndpointResolverV2Ptr()> DefaultEndpointResolver;
  // The service also signs with the ECDSA variant: its default options list
  // sigv4a after sigv4, and the client carries a sigv4a scheme.
  bool SigV4A = false;
  // Per-operation auth options that differ from the service default.
  std::map<std::string, AuthOptionOverride> AuthOverrides;
  // Error codes this service retries beyond the retryer's defaults.
  std::vector<std::string> RetryableErrorCodes;
};

struct Options : public wexby::auth::IdentityResolverOptions {
  std::vector<wm::StackOption> APIOptions;
  std::string AppID;
  std::optional<std::string> BaseEndpoint;
  ClientLogMode ClientLogMode_;
  CredentialsProviderPtr Credentials;
  DefaultsMode DefaultsMode_;
  LegacyEndpointOptions EndpointOptions;
  LegacyEndpointResolverPtr EndpointResolver;
  EndpointResolverV2Ptr EndpointResolverV2_;
  std::shared_ptr<signer::v4::HTTPSigner> HTTPSignerV4;
  wexby::logging::LoggerPtr Logger;
  std::string Region;
  int RetryMaxAttempts = 0;
  RetryMode RetryMode_;
  RetryerPtr Retryer;
  RuntimeEnvironment RuntimeEnvironment_;
  std::string resolvedDefaultsMode;
  std::shared_ptr<wh::ClientDo> HTTPClient;
  wh::InterceptorRegistry Interceptors;
  AuthSchemeResolverPtr AuthSchemeResolver_;
  std::vector<wh::AuthSchemePtr> AuthSchemes;
  bool AuthSchemesSet = false;
  std::vector<std::string> AuthSchemePreference;

  Options Copy() const { return *this; }
  wexby::auth::IdentityResolverPtr GetIdentityResolver(const std::string& schemeID) const override;
};
using OptionFunc = std::function<void(Options&)>;

// Fills an operation's input request; ID "OperationSerializer".
using SerializerFactory = std::function<std::shared_ptr<wm::SerializeMiddleware>()>;
// Reads the answer; ID "OperationDeserializer".
using DeserializerFactory = std::function<std::shared_ptr<wm::DeserializeMiddleware>()>;
// Checks the input before anything is built; ID "OperationInputValidation".
using ValidatorFactory = std::function<std::shared_ptr<wm::InitializeMiddleware>()>;

struct OperationDescriptor {
  std::string Name;
  SerializerFactory Serializer;
  DeserializerFactory Deserializer;
  ValidatorFactory Validator;  // may be empty
  // The body's SHA-256 goes into the signature (the default), or the
  // unsigned-payload marker does.
  bool UnsignedPayload = false;
  // No payload-hash step at all (operations that are never signed).
  bool NoPayloadHash = false;
};

struct OperationResult {
  std::any Result;
  wm::Metadata Metadata;
};

class Client {
 public:
  const Options& options() const { return options_; }
  const ServiceConstants& constants() const { return *constants_; }
  kestrix::Result<OperationResult> InvokeOperation(const ContextPtr& ctx, const OperationDescriptor& op, std::any input,
                                                   const std::vector<OptionFunc>& optFns) const;
  // The stack of one call, filled but not run (the order the client sends in).
  kestrix::Result<wm::StackPtr> BuildStack(const OperationDescriptor& op, const Options& callOptions) const;

 private:
  friend std::shared_ptr<Client> New(std::shared_ptr<const ServiceConstants>, const Options&, const std::vector<OptionFunc>&);
  std::shared_ptr<const ServiceConstants> constants_;
  Options options_;
  std::shared_ptr<std::atomic<std::int64_t>> timeOffset_;
};
using ClientPtr = std::shared_ptr<Client>;

std::shared_ptr<Client> New(std::shared_ptr<const ServiceConstants> constants, const Options& options, const std::vector<OptionFunc>& optFns = {});
std::shared_ptr<Client> NewFromConfig(std::shared_ptr<const ServiceConstants> constants, const Config& cfg,
                                      const std::vector<OptionFunc>& optFns = {});

// Options callbacks of the configuration receive this through std::any.
using ServiceOptionsRef = Options*;

// Per-call values set by the frame.
ContextPtr setOperationInput(const ContextPtr& ctx, std::any input);
std::any getOperationInput(const ContextPtr& ctx);

// The HTTP status and request id of an answer, for wrappers that map them.
void finalizeClientEndpointResolverOptions(Options& o);

}  // namespace zel::internal::serviceframe

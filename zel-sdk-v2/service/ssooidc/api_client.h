/*
 * Wraps a shared frame client in typed operations: a call takes a context, an input pointer and
 * per-call option edits, and gives back a kestrix::Result with either the matching output or an
 * error. Optional input members keep "not set" apart from "set but empty", and that difference
 * reaches the request body. The token provider can depend on the narrow CreateTokenAPIClient
 * interface, while Client adds the remaining operations. New and NewFromConfig build a Client from
 * explicit options or from a loaded configuration.
 */
#pragma once
// The single-sign-on OIDC token service's client on the shared client
// frame: token creation and refresh, the signed token exchange, client
// registration and device authorization.
#include <memory>
#include <string>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/frame.h"
#include "zel-sdk-v2/service/ssooidc/types/types.h"

namespace zel::service::ssooidc {

namespace frame = zel::internal::serviceframe;
using Options = frame::Options;
using OptionFunc = frame::OptionFunc;
using kestrix::ContextPtr;
using Metadata = wexby::middleware::Metadata;
using Texts = std::optional<std::vector<std::string>>;

// Shows up in error text, as in "operation error SSO OIDC: CreateToken, ...", so changing it
// changes messages that callers may match.
inline const std::string ServiceID = "SSO OIDC";
inline const std::string ServiceAPIVersion = "1.36.6";
inline const std::string StandardDomain = "zelcloud.com";

std::shared_ptr<const frame::ServiceConstants> Constants();

// An unset member is left out of the JSON body, while an empty one is sent: ClientSecret ""
// becomes "clientSecret":"" and an empty Scope becomes "scope":[]. A missing ClientSecret or
// GrantType fails validation before a request is made.
struct CreateTokenInput {
  std::optional<std::string> ClientId, ClientSecret, GrantType, Code, CodeVerifier, DeviceCode, RedirectUri, RefreshToken;
  Texts Scope;
};
struct CreateTokenOutput {
  std::optional<std::string> AccessToken;
  // Stays 0 when the reply has no expiresIn, so 0 can't be told from absent. Larger numbers narrow
  // to 32 bits: 4294967297 is read as 1.
  std::int32_t ExpiresIn = 0;
  std::optional<std::string> IdToken, RefreshToken, TokenType;
  Metadata ResultMetadata;
};

// Has no client secret member; the request is signed when the client has credentials and goes out
// unsigned when it has none.
struct CreateTokenWithDUVInput {
  std::optional<std::string> ClientId, GrantType, Assertion, Code, CodeVerifier, RedirectUri, RefreshToken, RequestedTokenType;
  Texts Scope;
  std::optional<std::string> SubjectToken, SubjectTokenType;
};
struct CreateTokenWithDUVOutput {
  std::optional<std::string> AccessToken;
  std::optional<types::ZelAdditionalDetails> ZelAdditionalDetails;
  std::int32_t ExpiresIn = 0;
  std::optional<std::string> IdToken, IssuedTokenType, RefreshToken;
  // A null entry in the reply's list is kept as an empty string, so ["a", null] gives {"a", ""}.
  Texts Scope;
  std::optional<std::string> TokenType;
  Metadata ResultMetadata;
};

struct RegisterClientInput {
  std::optional<std::string> ClientName, ClientType, EntitledApplicationQrn;
  Texts GrantTypes;
  std::optional<std::string> IssuerUrl;
  Texts RedirectUris, Scopes;
};
struct RegisterClientOutput {
  std::optional<std::string> AuthorizationEndpoint, ClientId;
  std::int64_t ClientIdIssuedAt = 0;
  std::optional<std::string> ClientSecret;
  // 64 bits wide, unlike the ExpiresIn members; 0 also stands for a reply without the member.
  std::int64_t ClientSecretExpiresAt = 0;
  std::optional<std::string> TokenEndpoint;
  Metadata ResultMetadata;
};

// Callers fill this by position, and the three members share one type, so reordering them would
// compile and silently swap values.
struct StartDeviceAuthorizationInput {
  std::optional<std::string> ClientId, ClientSecret, StartUrl;
};
struct StartDeviceAuthorizationOutput {
  std::optional<std::string> DeviceCode;
  std::int32_t ExpiresIn = 0, Interval = 0;
  std::optional<std::string> UserCode, VerificationUri, VerificationUriComplete;
  Metadata ResultMetadata;
};

// What the single-sign-on token provider needs of the client.
class CreateTokenAPIClient {
 public:
  virtual ~CreateTokenAPIClient() = default;
  // Default arguments are taken from the static type of the object, so the override in Client must
  // repeat the same empty default.
  virtual kestrix::Result<CreateTokenOutput> CreateToken(const ContextPtr& ctx, const CreateTokenInput* input,
                                                         const std::vector<OptionFunc>& optFns = {}) const = 0;
};

class Client : public CreateTokenAPIClient {
 public:
  // The pointer must not be null, because the accessors below dereference it unchecked.
  explicit Client(frame::ClientPtr c) : c_(std::move(c)) {}
  kestrix::Result<CreateTokenOutput> CreateToken(const ContextPtr& ctx, const CreateTokenInput* input,
                                                 const std::vector<OptionFunc>& optFns = {}) const override;
  kestrix::Result<CreateTokenWithDUVOutput> CreateTokenWithDUV(const ContextPtr& ctx, const CreateTokenWithDUVInput* input,
                                                               const std::vector<OptionFunc>& optFns = {}) const;
  kestrix::Result<RegisterClientOutput> RegisterClient(const ContextPtr& ctx, const RegisterClientInput* input,
                                                       const std::vector<OptionFunc>& optFns = {}) const;
  kestrix::Result<StartDeviceAuthorizationOutput> StartDeviceAuthorization(const ContextPtr& ctx, const StartDeviceAuthorizationInput* input,
                                                                           const std::vector<OptionFunc>& optFns = {}) const;
  // Hands out a reference, not a copy, so it must not be kept longer than the frame client it came
  // from.
  const Options& options() const { return c_->options(); }
  const frame::Client& frame() const { return *c_; }

 private:
  frame::ClientPtr c_;
};

std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns = {});
std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns = {});

}  // namespace zel::service::ssooidc

/*
 * Describes four token-service operations as static descriptors and runs them through the shared
 * client frame. Each descriptor bundles an operation name with factories for a serializer that
 * writes a JSON body, a deserializer with its list of known errors, and a validator for required
 * fields. The public Client methods only pair a descriptor with the caller's input and hand both
 * to frame::Invoke. Constants() supplies the service-wide settings, built once and shared by every
 * client made here.
 */
#include "zel-sdk-v2/service/ssooidc/api_client.h"

#include "zel-sdk-v2/internal/serviceframe/restjson.h"

namespace zel::service::ssooidc {

namespace wj = wexby::encoding::json;
using kestrix::Error;
using Body = kestrix::Result<std::optional<std::string>>;

namespace {

// Reads the two keys that all the error records here share. Other keys are skipped, and the first
// value that cannot be read ends the loop with its error, leaving later keys unread.
Error fillCommon(const wj::JSONObject& o, types::OIDCError& e) {
  for (const auto& [k, v] : o) {
    if (k == "error") RETURN_IF_ERROR(frame::ReadText(v, "Error", e.Error_));
    if (k == "error_description") RETURN_IF_ERROR(frame::ReadText(v, "ErrorDescription", e.Error_description));
  }
  return Error();
}

// Reads into a temporary optional because the target is a plain string. If the key is absent, or
// the read leaves the optional empty, the target keeps the value it had and no error is raised.
Error readReason(const wj::JSONObject& o, const std::string& shape, std::string& into) {
  auto it = o.find("reason");
  if (it == o.end()) return Error();
  std::optional<std::string> r;
  RETURN_IF_ERROR(frame::ReadText(it->second, shape, r));
  if (r) into = *r;
  return Error();
}

template <class E>
frame::ErrorCase errorCase() {
  // The shared keys come first, and a failure there returns before any type-specific key is read.
  // The branches must be if constexpr: a plain if would compile e.Reason, e.Endpoint and e.Region
  // for every E, including error types without those members.
  return frame::Case<E>([](const wj::JSONObject& o, E& e) -> Error {
    RETURN_IF_ERROR(fillCommon(o, e));
    if constexpr (std::is_same_v<E, types::AccessDeniedException>) return readReason(o, "AccessDeniedExceptionReason", e.Reason);
    if constexpr (std::is_same_v<E, types::InvalidRequestException>) return readReason(o, "InvalidRequestExceptionReason", e.Reason);
    if constexpr (std::is_same_v<E, types::InvalidRequestRegionException>) {
      // Unlike the reason, these two go straight into the record's fields. Keys compare exactly,
      // so "Region" would not match.
      for (const auto& [k, v] : o) {
        if (k == "endpoint") RETURN_IF_ERROR(frame::ReadText(v, "Location", e.Endpoint));
        if (k == "region") RETURN_IF_ERROR(frame::ReadText(v, "Region", e.Region));
      }
    }
    return Error();
  });
}

using namespace types;

// Builds the error list for both token operations, which differ in one entry: CreateTokenWithDUV
// passes true and also recognises InvalidRequestRegionException, while CreateToken passes false.
// An error added here reaches both operations.
std::vector<frame::ErrorCase> createTokenErrors(bool withRegion) {
  std::vector<frame::ErrorCase> c = {errorCase<AccessDeniedException>(),       errorCase<AuthorizationPendingException>(),
                                     errorCase<ExpiredTokenException>(),       errorCase<InternalServerException>(),
                                     errorCase<InvalidClientException>(),      errorCase<InvalidGrantException>(),
                                     errorCase<InvalidRequestException>()};
  if (withRegion) c.push_back(errorCase<InvalidRequestRegionException>());
  for (auto e : {errorCase<InvalidScopeException>(), errorCase<SlowDownException>(), errorCase<UnauthorizedClientException>(),
                 errorCase<UnsupportedGrantTypeException>()})
    c.push_back(e);
  return c;
}

template <class In>
std::shared_ptr<wexby::middleware::SerializeMiddleware> post(const std::string& path, std::function<Body(const In&)> write) {
  // All four operations send a POST with a document body and differ only in path and writer. The
  // writer returns a Result around an optional string, which is why each one wraps w.Close() in
  // std::optional explicitly.
  return frame::Serializer<In>("POST", path, frame::BodyKind::Document, nullptr, write);
}

const frame::OperationDescriptor& createToken() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes this initialisation thread-safe. The descriptor stores the lambdas, so the
  // serializer, deserializer and validator are created only when those are called.
  static const frame::OperationDescriptor d{
      "CreateToken",
      [] {
        return post<CreateTokenInput>("/token", [](const CreateTokenInput& in) -> Body {
          frame::ObjectWriter w;
          w.Text("clientId", in.ClientId);
          w.Text("clientSecret", in.ClientSecret);
          w.Text("code", in.Code);
          w.Text("codeVerifier", in.CodeVerifier);
          w.Text("deviceCode", in.DeviceCode);
          w.Text("grantType", in.GrantType);
          w.Text("redirectUri", in.RedirectUri);
          w.Text("refreshToken", in.RefreshToken);
          w.TextList("scope", in.Scope);
          return std::optional<std::string>(w.Close());
        });
      },
      [] {
        return frame::Deserializer<CreateTokenOutput>(
            [](const wj::JSONObject& o, CreateTokenOutput& out) -> Error {
              // Walks the reply's keys and picks out known ones, so an unknown key is ignored and
              // a missing one leaves its field as it was. A value that fails to read makes the
              // whole call's decoding fail.
              for (const auto& [k, v] : o) {
                if (k == "accessToken") RETURN_IF_ERROR(frame::ReadText(v, "AccessToken", out.AccessToken));
                if (k == "expiresIn") RETURN_IF_ERROR(frame::ReadInt32(v, "ExpirationInSeconds", out.ExpiresIn));
                if (k == "idToken") RETURN_IF_ERROR(frame::ReadText(v, "IdToken", out.IdToken));
                if (k == "refreshToken") RETURN_IF_ERROR(frame::ReadText(v, "RefreshToken", out.RefreshToken));
                if (k == "tokenType") RETURN_IF_ERROR(frame::ReadText(v, "TokenType", out.TokenType));
              }
              return Error();
            },
            createTokenErrors(false));
      },
      [] {
        // Only these three are checked before sending. Code, DeviceCode, RefreshToken and the
        // other inputs may be left unset without a local error, whatever the grant type.
        return frame::Validator<CreateTokenInput>("CreateTokenInput", [](const CreateTokenInput& in, wexby::InvalidParamsError& inv) {
          frame::Required(inv, in.ClientId, "ClientId");
          frame::Required(inv, in.ClientSecret, "ClientSecret");
          frame::Required(inv, in.GrantType, "GrantType");
        });
      },
      false, true};
  return d;
}

// If AsObject yields no object, the output stays unset and this counts as success. Otherwise the
// record is filled in a local first and assigned at the end, so a bad identityContext leaves the
// output untouched. An object without that key still sets the output, to a record with nothing in
// it.
Error readDetails(const wj::JSONValue& v, std::optional<ZelAdditionalDetails>& into) {
  ASSIGN_OR_RETURN(auto obj, frame::AsObject(v));
  if (!obj) return Error();
  ZelAdditionalDetails d;
  if (auto it = obj->find("identityContext"); it != obj->end()) RETURN_IF_ERROR(frame::ReadText(it->second, "IdentityContext", d.IdentityContext));
  into = d;
  return Error();
}

const frame::OperationDescriptor& createTokenWithDUV() {
  static const frame::OperationDescriptor d{
      "CreateTokenWithDUV",
      [] {
        // The path has the same "/token" as CreateToken; the fixed query part is what tells the
        // two requests apart, so it must survive any change to how paths are split or joined.
        return post<CreateTokenWithDUVInput>("/token?zel_duv=t", [](const CreateTokenWithDUVInput& in) -> Body {
          frame::ObjectWriter w;
          w.Text("assertion", in.Assertion);
          w.Text("clientId", in.ClientId);
          w.Text("code", in.Code);
          w.Text("codeVerifier", in.CodeVerifier);
          w.Text("grantType", in.GrantType);
          w.Text("redirectUri", in.RedirectUri);
          w.Text("refreshToken", in.RefreshToken);
          w.Text("requestedTokenType", in.RequestedTokenType);
          w.TextList("scope", in.Scope);
          w.Text("subjectToken", in.SubjectToken);
          w.Text("subjectTokenType", in.SubjectTokenType);
          return std::optional<std::string>(w.Close());
        });
      },
      [] {
        return frame::Deserializer<CreateTokenWithDUVOutput>(
            [](const wj::JSONObject& o, CreateTokenWithDUVOutput& out) -> Error {
              for (const auto& [k, v] : o) {
                if (k == "accessToken") RETURN_IF_ERROR(frame::ReadText(v, "AccessToken", out.AccessToken));
                if (k == "expiresIn") RETURN_IF_ERROR(frame::ReadInt32(v, "ExpirationInSeconds", out.ExpiresIn));
                if (k == "idToken") RETURN_IF_ERROR(frame::ReadText(v, "IdToken", out.IdToken));
                // The second argument is the value's shape name, not its key or field, so it can
                // differ from both, as TokenTypeURI does here.
                if (k == "issuedTokenType") RETURN_IF_ERROR(frame::ReadText(v, "TokenTypeURI", out.IssuedTokenType));
                if (k == "refreshToken") RETURN_IF_ERROR(frame::ReadText(v, "RefreshToken", out.RefreshToken));
                if (k == "scope") RETURN_IF_ERROR(frame::ReadTextList(v, "Scope", out.Scope));
                if (k == "tokenType") RETURN_IF_ERROR(frame::ReadText(v, "TokenType", out.TokenType));
                if (k == "zelAdditionalDetails") RETURN_IF_ERROR(readDetails(v, out.ZelAdditionalDetails));
              }
              return Error();
            },
            createTokenErrors(true));
      },
      [] {
        // There is no client secret among this operation's inputs, so only the client id and grant
        // type are required.
        return frame::Validator<CreateTokenWithDUVInput>("CreateTokenWithDUVInput", [](const CreateTokenWithDUVInput& in, wexby::InvalidParamsError& inv) {
          frame::Required(inv, in.ClientId, "ClientId");
          frame::Required(inv, in.GrantType, "GrantType");
        });
      },
      false};
  return d;
}

const frame::OperationDescriptor& registerClient() {
  static const frame::OperationDescriptor d{
      "RegisterClient",
      [] {
        return post<RegisterClientInput>("/client/register", [](const RegisterClientInput& in) -> Body {
          frame::ObjectWriter w;
          w.Text("clientName", in.ClientName);
          w.Text("clientType", in.ClientType);
          w.Text("entitledApplicationQrn", in.EntitledApplicationQrn);
          w.TextList("grantTypes", in.GrantTypes);
          w.Text("issuerUrl", in.IssuerUrl);
          w.TextList("redirectUris", in.RedirectUris);
          w.TextList("scopes", in.Scopes);
          return std::optional<std::string>(w.Close());
        });
      },
      [] {
        return frame::Deserializer<RegisterClientOutput>(
            [](const wj::JSONObject& o, RegisterClientOutput& out) -> Error {
              // Several keys may share one shape name: both endpoints are read as URI and both
              // timestamps as LongTimeStampType. The timestamps use the 64-bit reader, so values
              // above 2147483647 still fit, unlike expiresIn in the token replies.
              for (const auto& [k, v] : o) {
                if (k == "authorizationEndpoint") RETURN_IF_ERROR(frame::ReadText(v, "URI", out.AuthorizationEndpoint));
                if (k == "clientId") RETURN_IF_ERROR(frame::ReadText(v, "ClientId", out.ClientId));
                if (k == "clientIdIssuedAt") RETURN_IF_ERROR(frame::ReadInt64(v, "LongTimeStampType", out.ClientIdIssuedAt));
                if (k == "clientSecret") RETURN_IF_ERROR(frame::ReadText(v, "ClientSecret", out.ClientSecret));
                if (k == "clientSecretExpiresAt") RETURN_IF_ERROR(frame::ReadInt64(v, "LongTimeStampType", out.ClientSecretExpiresAt));
                if (k == "tokenEndpoint") RETURN_IF_ERROR(frame::ReadText(v, "URI", out.TokenEndpoint));
              }
              return Error();
            },
            {errorCase<InternalServerException>(), errorCase<InvalidClientMetadataException>(), errorCase<InvalidRedirectUriException>(),
             errorCase<InvalidRequestException>(), errorCase<InvalidScopeException>(), errorCase<SlowDownException>(),
             errorCase<UnsupportedGrantTypeException>()});
      },
      [] {
        return frame::Validator<RegisterClientInput>("RegisterClientInput", [](const RegisterClientInput& in, wexby::InvalidParamsError& inv) {
          frame::Required(inv, in.ClientName, "ClientName");
          frame::Required(inv, in.ClientType, "ClientType");
        });
      },
      false, true};
  return d;
}

const frame::OperationDescriptor& startDeviceAuthorization() {
  static const frame::OperationDescriptor d{
      "StartDeviceAuthorization",
      [] {
        return post<StartDeviceAuthorizationInput>("/device_authorization", [](const StartDeviceAuthorizationInput& in) -> Body {
          frame::ObjectWriter w;
          w.Text("clientId", in.ClientId);
          w.Text("clientSecret", in.ClientSecret);
          w.Text("startUrl", in.StartUrl);
          return std::optional<std::string>(w.Close());
        });
      },
      [] {
        return frame::Deserializer<StartDeviceAuthorizationOutput>(
            [](const wj::JSONObject& o, StartDeviceAuthorizationOutput& out) -> Error {
              // Both expiresIn and interval go through the 32-bit reader, and the two verification
              // addresses are read as separate fields, so either may be set without the other.
              for (const auto& [k, v] : o) {
                if (k == "deviceCode") RETURN_IF_ERROR(frame::ReadText(v, "DeviceCode", out.DeviceCode));
                if (k == "expiresIn") RETURN_IF_ERROR(frame::ReadInt32(v, "ExpirationInSeconds", out.ExpiresIn));
                if (k == "interval") RETURN_IF_ERROR(frame::ReadInt32(v, "IntervalInSeconds", out.Interval));
                if (k == "userCode") RETURN_IF_ERROR(frame::ReadText(v, "UserCode", out.UserCode));
                if (k == "verificationUri") RETURN_IF_ERROR(frame::ReadText(v, "URI", out.VerificationUri));
                if (k == "verificationUriComplete") RETURN_IF_ERROR(frame::ReadText(v, "URI", out.VerificationUriComplete));
              }
              return Error();
            },
            {errorCase<InternalServerException>(), errorCase<InvalidClientException>(), errorCase<InvalidRequestException>(),
             errorCase<SlowDownException>(), errorCase<UnauthorizedClientException>()});
      },
      [] {
        // Every field the body writer sends is required here, so the request never leaves with one
        // of them unset.
        return frame::Validator<StartDeviceAuthorizationInput>("StartDeviceAuthorizationInput",
                                                               [](const StartDeviceAuthorizationInput& in, wexby::InvalidParamsError& inv) {
                                                                 frame::Required(inv, in.ClientId, "ClientId");
                                                                 frame::Required(inv, in.ClientSecret, "ClientSecret");
                                                                 frame::Required(inv, in.StartUrl, "StartUrl");
                                                               });
      },
      false, true};
  return d;
}

}  // namespace

std::shared_ptr<const frame::ServiceConstants> Constants() {
  // The settings are filled in through a mutable pointer, then returned as a pointer to const, so
  // nobody can alter them once clients share them. The static makes this run once, and later calls
  // return the same object.
  static const auto k = [] {
    auto c = std::make_shared<frame::ServiceConstants>();
    c->ServiceID = ServiceID;
    c->SigningName = "sso-oauth";
    c->UserAgentKey = "ssooidc";
    c->UserAgentVersion = ServiceAPIVersion;
    c->EndpointEnvVar = "ZEL_ENDPOINT_URL_SSO_OIDC";
    c->Scope = "zel-sdk-v2/service/ssooidc";
    // Passes the fixed domain for government hosts along with the "oidc" host prefix.
    c->Rules = frame::RegionalRulesWithGovDomain("oidc", StandardDomain);
    // These names must equal the first string in each descriptor. A misspelt one would only add an
    // entry under a name that no operation here uses. CreateTokenWithDUV is absent, so it gets no
    // override.
    for (const char* op : {"CreateToken", "RegisterClient", "StartDeviceAuthorization"})
      c->AuthOverrides[op] = frame::NoAuthOnly();
    return std::shared_ptr<const frame::ServiceConstants>(c);
  }();
  return k;
}

// Option functions given here go to the frame when the client is built; those given to a single
// operation are passed to Invoke with that call instead.
std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::New(Constants(), options, optFns));
}

std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::NewFromConfig(Constants(), cfg, optFns));
}

// The template argument must match the output type the descriptor's deserializer was built for.
// The descriptor itself carries no visible output type, so keep the two in step when adding an
// operation.
kestrix::Result<CreateTokenOutput> Client::CreateToken(const ContextPtr& ctx, const CreateTokenInput* input, const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<CreateTokenOutput>(*c_, ctx, createToken(), input, optFns);
}
kestrix::Result<CreateTokenWithDUVOutput> Client::CreateTokenWithDUV(const ContextPtr& ctx, const CreateTokenWithDUVInput* input,
                                                                     const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<CreateTokenWithDUVOutput>(*c_, ctx, createTokenWithDUV(), input, optFns);
}
kestrix::Result<RegisterClientOutput> Client::RegisterClient(const ContextPtr& ctx, const RegisterClientInput* input,
                                                             const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<RegisterClientOutput>(*c_, ctx, registerClient(), input, optFns);
}
kestrix::Result<StartDeviceAuthorizationOutput> Client::StartDeviceAuthorization(const ContextPtr& ctx, const StartDeviceAuthorizationInput* input,
                                                                                 const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<StartDeviceAuthorizationOutput>(*c_, ctx, startDeviceAuthorization(), input, optFns);
}

}  // namespace zel::service::ssooidc

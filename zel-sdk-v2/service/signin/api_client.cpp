/*
 * Supplies the sign-in specifics that the shared client frame needs to run CreateOAuth2Token.
 * Constants() holds the service's identity, endpoint rules and auth choice, and the operation
 * descriptor ties together the validator, the body writer, the reply reader and the error cases. A
 * client is built over those constants, and its call hands the descriptor and the input to
 * frame::Invoke. The helpers in the unnamed namespace keep no state; the constants and the
 * descriptor are each built once and then shared.
 */
#include "zel-sdk-v2/service/signin/api_client.h"

#include "zel-sdk-v2/internal/serviceframe/restjson.h"

namespace zel::service::signin {

namespace wj = wexby::encoding::json;
using frame::EndpointRule;
using kestrix::Error;

namespace {

// Builds the endpoint table, in which the first matching row wins, so order matters. Rows needing
// more flags come before those needing fewer: us-east-1 with dual stack also meets the
// kPartitionZel row, but the dual-stack row stands earlier and gives signin.us-east-1.api.zel. The
// last row has no conditions and catches the remaining partitions.
frame::EndpointRuleTable rules() {
  using O = EndpointRule::Outcome;
  // These shared rows must stay in front: they settle a custom endpoint and a missing region
  // before a row below uses {Region}.
  auto t = frame::CustomEndpointAndRegionRules();
  t.insert(t.end(), {
                        {frame::kFIPS | frame::kDualStack | frame::kPartitionFIPS | frame::kPartitionDualStack, 0, O::Host,
                         "signin-fips.{Region}.{DualStackDnsSuffix}"},
                        {frame::kFIPS | frame::kDualStack, 0, O::RuleError, "FIPS and DualStack are enabled, but this partition does not support one or both"},
                        {frame::kFIPS | frame::kPartitionFIPS, 0, O::Host, "signin-fips.{Region}.{DnsSuffix}"},
                        {frame::kFIPS, 0, O::RuleError, "FIPS is enabled but this partition does not support FIPS"},
                        {frame::kDualStack | frame::kPartitionDualStack, 0, O::Host, "signin.{Region}.{DualStackDnsSuffix}"},
                        {frame::kDualStack, 0, O::RuleError, "DualStack is enabled but this partition does not support DualStack"},
                        {frame::kPartitionZel, 0, O::Host, "{Region}.signin." + WebDomain},
                        {frame::kPartitionZelCN, 0, O::Host, "{Region}.signin." + ChinaDomain},
                        {frame::kPartitionZelUSGov, 0, O::Host, "{Region}.signin." + GovDomain},
                        {0, 0, O::Host, "signin.{Region}.{DnsSuffix}"},
                    });
  return t;
}

// Fills the part common to the four errors. The OAuth code is kept apart from the error type, so
// AccessDeniedException can still tell TOKEN_EXPIRED from another cause.
Error readErrorFields(const wj::JSONObject& obj, types::OAuth2Error& e) {
  if (auto it = obj.find("error"); it != obj.end()) {
    std::optional<std::string> code;
    RETURN_IF_ERROR(frame::ReadText(it->second, "OAuth2ErrorCode", code));
    // Error_ is a plain string, so a reply without a code leaves it empty.
    if (code) e.Error_ = *code;
  }
  return frame::ReadMessage(obj, "String", e.Message_);
}

template <class E>
frame::ErrorCase errorCase() {
  // The lambda takes the concrete type E that the frame creates, and passes it on as its
  // OAuth2Error base, so one reader serves each error class.
  return frame::Case<E>([](const wj::JSONObject& o, E& e) { return readErrorFields(o, e); });
}

// Merges the reply's object into the credentials already held. When the value yields no object,
// into stays as it was, and unknown keys are skipped.
Error readAccessToken(const wj::JSONValue& v, std::optional<types::AccessToken>& into) {
  ASSIGN_OR_RETURN(auto obj, frame::AsObject(v));
  if (!obj) return Error();
  types::AccessToken t = into.value_or(types::AccessToken{});
  for (const auto& [k, val] : *obj) {
    if (k == "accessKeyId") RETURN_IF_ERROR(frame::ReadText(val, "String", t.AccessKeyId));
    if (k == "secretAccessKey") RETURN_IF_ERROR(frame::ReadText(val, "String", t.SecretAccessKey));
    if (k == "sessionToken") RETURN_IF_ERROR(frame::ReadText(val, "String", t.SessionToken));
  }
  // Stored only after the loop, so a member of the wrong type leaves into unchanged.
  into = t;
  return Error();
}

// The reply's top-level object is itself the TokenOutput, with no wrapping key. Work is done on a
// copy that is stored at the end, so an error part way leaves out as it was.
Error readResponseBody(const wj::JSONObject& obj, CreateOAuth2TokenOutput& out) {
  types::CreateOAuth2TokenResponseBody b = out.TokenOutput.value_or(types::CreateOAuth2TokenResponseBody{});
  for (const auto& [k, v] : obj) {
    if (k == "accessToken") RETURN_IF_ERROR(readAccessToken(v, b.AccessToken));
    if (k == "expiresIn") RETURN_IF_ERROR(frame::ReadInt32(v, "ExpiresIn", b.ExpiresIn));
    if (k == "refreshToken") RETURN_IF_ERROR(frame::ReadText(v, "RefreshToken", b.RefreshToken));
    if (k == "tokenType") RETURN_IF_ERROR(frame::ReadText(v, "TokenType", b.TokenType));
    if (k == "idToken") RETURN_IF_ERROR(frame::ReadText(v, "IdToken", b.IdToken));
  }
  out.TokenOutput = b;
  return Error();
}

// Writes the members of TokenInput as the top-level JSON object. Unset members are left out, and
// the order of the calls is the order in the text:
// {"clientId":"CID","grantType":"refresh_token","refreshToken":"RT"}. With no TokenInput the
// result is an empty optional, not "{}".
kestrix::Result<std::optional<std::string>> writeBody(const CreateOAuth2TokenInput& in) {
  if (!in.TokenInput) return std::optional<std::string>();
  const auto& b = *in.TokenInput;
  frame::ObjectWriter w;
  w.Text("clientId", b.ClientId);
  w.Text("code", b.Code);
  w.Text("codeVerifier", b.CodeVerifier);
  w.Text("grantType", b.GrantType);
  w.Text("redirectUri", b.RedirectUri);
  w.Text("refreshToken", b.RefreshToken);
  return std::optional<std::string>(w.Close());
}

void validate(const CreateOAuth2TokenInput& in, wexby::InvalidParamsError& inv) {
  if (!in.TokenInput) {
    inv.Add(wexby::NewErrParamRequired("TokenInput"));
    // Leaves early because the checks below dereference TokenInput.
    return;
  }
  wexby::InvalidParamsError body("CreateOAuth2TokenRequestBody");
  frame::Required(body, in.TokenInput->ClientId, "ClientId");
  frame::Required(body, in.TokenInput->GrantType, "GrantType");
  // Nesting puts the member name into the path, giving CreateOAuth2TokenInput.TokenInput.ClientId.
  // The count check keeps a complete body from adding an entry.
  if (body.Len() > 0) inv.AddNested("TokenInput", body);
}

}  // namespace

// The first call builds the constants and later calls return the same pointer, so clients share
// one rule table. It is handed out as const, so no caller can change it for the others.
std::shared_ptr<const frame::ServiceConstants> Constants() {
  static const auto k = [] {
    auto c = std::make_shared<frame::ServiceConstants>();
    c->ServiceID = ServiceID;
    c->SigningName = "signin";
    c->UserAgentKey = "signin";
    c->UserAgentVersion = ServiceAPIVersion;
    c->EndpointEnvVar = "ZEL_ENDPOINT_URL_SIGNIN";
    c->Scope = "zel-sdk-v2/service/signin";
    c->Rules = rules();
    // Turns signing off for this call, which therefore carries no Authorization header. The key
    // has to equal the name in the operation's descriptor.
    c->AuthOverrides["CreateOAuth2Token"] = frame::NoAuthOnly();
    return std::shared_ptr<const frame::ServiceConstants>(c);
  }();
  return k;
}

const frame::OperationDescriptor& CreateOAuth2TokenDescriptor() {
  static const frame::OperationDescriptor d{
      "CreateOAuth2Token",
      [] { return frame::Serializer<CreateOAuth2TokenInput>("POST", "/v1/token", frame::BodyKind::Payload, nullptr, writeBody); },
      [] {
        // An error class missing from this list would not be produced as its own type, so a new
        // service error needs an entry here.
        return frame::Deserializer<CreateOAuth2TokenOutput>(
            readResponseBody, {errorCase<types::AccessDeniedException>(), errorCase<types::InternalServerException>(),
                               errorCase<types::TooManyRequestsError>(), errorCase<types::ValidationException>()});
      },
      [] { return frame::Validator<CreateOAuth2TokenInput>("CreateOAuth2TokenInput", validate); },
      false, true};
  return d;
}

std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::New(Constants(), options, optFns));
}

std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::NewFromConfig(Constants(), cfg, optFns));
}

OptionFunc WithAPIOptions(std::vector<wexby::middleware::StackOption> fns) {
  // Holds its own copy of the functions, so the option can be applied to several clients; earlier
  // entries in APIOptions stay in front.
  return [fns](Options& o) { o.APIOptions.insert(o.APIOptions.end(), fns.begin(), fns.end()); };
}

kestrix::Result<CreateOAuth2TokenOutput> Client::CreateOAuth2Token(const ContextPtr& ctx, const CreateOAuth2TokenInput* input,
                                                                   const std::vector<OptionFunc>& optFns) const {
  return frame::Invoke<CreateOAuth2TokenOutput>(*c_, ctx, CreateOAuth2TokenDescriptor(), input, optFns);
}

}  // namespace zel::service::signin

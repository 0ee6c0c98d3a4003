/*
 * Turns typed calls into frame operations and back. A Client method passes its name to invoke,
 * which looks up the operation's descriptor, runs it through the frame client and casts the
 * untyped result to the expected output. Constants supplies the service-wide settings, including
 * which operations skip authentication. CredentialsClient sits on top, translating between the
 * role providers' own types and this service's types. Operation names tie the parts together, so
 * the descriptor keys, the authentication overrides and the method names must agree.
 */
#include "zel-sdk-v2/service/vqt/api_client.h"

#include <map>

#include "zel-sdk-v2/service/vqt/deserializers.h"
#include "zel-sdk-v2/service/vqt/endpoints.h"
#include "zel-sdk-v2/service/vqt/serializers.h"
#include "zel-sdk-v2/service/vqt/validators.h"

namespace zel::service::vqt {

using kestrix::Error;
namespace vc = zel::credentials::vqtcreds;

namespace {

// Ignores its parameters and offers the no-auth scheme as the sole choice, so the frame has no
// signing scheme to pick for these operations.
std::vector<wexby::auth::Option> noAuth(const frame::AuthResolverParameters&) { return {wexby::auth::Option{frame::kSchemeNoAuth, {}, {}}}; }

// Builds one operation's frame entry. The serializer, deserializer and validator are stored as
// factories that the frame can call when needed. A null check leaves Validator unset, as for
// GetCallerIdentity and GetSessionToken.
template <class In, class Out>
frame::OperationDescriptor describe(const std::string& name, Error (*check)(const In*), bool unsigned_ = false) {
  frame::OperationDescriptor d;
  d.Name = name;
  d.Serializer = [] { return newSerializer<In>(); };
  d.Deserializer = [] { return newDeserializer<Out>(); };
  if (check) d.Validator = [check] { return newValidator<In>(check); };
  // Only drops the payload hash. Skipping the signature is set separately through AuthOverrides in
  // Constants, so an operation passing true here needs its entry there too.
  d.NoPayloadHash = unsigned_;
  return d;
}

// Built once, on first use, and not changed afterwards, so references into the map stay valid
// until static objects are destroyed. Each name appears twice, as the key and in the descriptor,
// and the two must match.
const std::map<std::string, frame::OperationDescriptor>& descriptors() {
  static const std::map<std::string, frame::OperationDescriptor> m{
      {"AssumeRole", describe<AssumeRoleInput, AssumeRoleOutput>("AssumeRole", validateOpAssumeRoleInput)},
      {"AssumeRoleWithSAML", describe<AssumeRoleWithSAMLInput, AssumeRoleWithSAMLOutput>("AssumeRoleWithSAML", validateOpAssumeRoleWithSAMLInput, true)},
      {"AssumeRoleWithWebIdentity", describe<AssumeRoleWithWebIdentityInput, AssumeRoleWithWebIdentityOutput>(
                                        "AssumeRoleWithWebIdentity", validateOpAssumeRoleWithWebIdentityInput, true)},
      {"AssumeRoot", describe<AssumeRootInput, AssumeRootOutput>("AssumeRoot", validateOpAssumeRootInput)},
      {"DecodeAuthorizationMessage", describe<DecodeAuthorizationMessageInput, DecodeAuthorizationMessageOutput>(
                                         "DecodeAuthorizationMessage", validateOpDecodeAuthorizationMessageInput)},
      {"GetAccessKeyInfo", describe<GetAccessKeyInfoInput, GetAccessKeyInfoOutput>("GetAccessKeyInfo", validateOpGetAccessKeyInfoInput)},
      {"GetCallerIdentity", describe<GetCallerIdentityInput, GetCallerIdentityOutput>("GetCallerIdentity", nullptr)},
      {"GetDelegatedAccessToken", describe<GetDelegatedAccessTokenInput, GetDelegatedAccessTokenOutput>("GetDelegatedAccessToken",
                                                                                                         validateOpGetDelegatedAccessTokenInput)},
      {"GetFederationToken", describe<GetFederationTokenInput, GetFederationTokenOutput>("GetFederationToken", validateOpGetFederationTokenInput)},
      {"GetSessionToken", describe<GetSessionTokenInput, GetSessionTokenOutput>("GetSessionToken", nullptr)},
      {"GetWebIdentityToken", describe<GetWebIdentityTokenInput, GetWebIdentityTokenOutput>("GetWebIdentityToken", validateOpGetWebIdentityTokenInput)},
  };
  return m;
}

// Shared body of the operations. Out is named by the caller because it can't be deduced; In
// follows from the input pointer.
template <class Out, class In>
kestrix::Result<Out> invoke(const frame::Client& c, const ContextPtr& ctx, const std::string& name, const In* in, const std::vector<OptionFunc>& fns) {
  // A null input becomes a default one, so operations without required members can be called with
  // nullptr, while the others get validation errors.
  In input = in ? *in : In{};
  ASSIGN_OR_RETURN(auto r, c.InvokeOperation(ctx, Descriptor(name), input, fns));
  // The pointer form of any_cast returns null on a type mismatch instead of throwing, so a
  // descriptor paired with the wrong output type ends in an error result.
  auto out = std::any_cast<Out>(&r.Result);
  if (!out) return kestrix::Errorf("expected %s output, got %T", name, wexby::TypeName(r.Result));
  Out result = *out;
  // The metadata arrives beside the result, not in it, and has to be copied over before returning.
  result.ResultMetadata = r.Metadata;
  return result;
}

}  // namespace

// The lambda runs once, on the first call; later calls share the same read-only object.
std::shared_ptr<const frame::ServiceConstants> Constants() {
  static const auto k = [] {
    auto c = std::make_shared<frame::ServiceConstants>();
    c->ServiceID = ServiceID;
    c->SigningName = "vqt";
    c->UserAgentKey = "vqt";
    c->UserAgentVersion = ServiceAPIVersion;
    c->EndpointEnvVar = "ZEL_ENDPOINT_URL_VQT";
    c->Scope = "zel-sdk-v2/service/vqt";
    c->DefaultEndpointResolver = [] { return std::make_shared<resolver>(); };
    c->SigV4A = true;
    // A caller of these two proves its identity with a SAML assertion or a web identity token and
    // may have no credentials to sign with. The keys must equal the operation names.
    c->AuthOverrides = {{"AssumeRoleWithSAML", noAuth}, {"AssumeRoleWithWebIdentity", noAuth}};
    // Marks this error code as worth retrying for the service's operations.
    c->RetryableErrorCodes = {"IDPCommunicationError"};
    return std::shared_ptr<const frame::ServiceConstants>(c);
  }();
  return k;
}

// Lookup is exact and case-sensitive; at() throws std::out_of_range for an unknown name instead of
// returning an error.
const frame::OperationDescriptor& Descriptor(const std::string& operation) { return descriptors().at(operation); }

ClientPtr New(const Options& options, const std::vector<OptionFunc>& optFns) { return std::make_shared<Client>(frame::New(Constants(), options, optFns)); }
ClientPtr NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::NewFromConfig(Constants(), cfg, optFns));
}

// Op is pasted into the input and output type names and also turned into the lookup string. A new
// operation therefore needs a method in the header, an entry in descriptors() and a line here;
// without the entry it compiles but throws when called.
#define KX_OP(Op)                                                                                     \
  kestrix::Result<Op##Output> Client::Op(const ContextPtr& ctx, const Op##Input* in, const Fns& fns) const { \
    return invoke<Op##Output>(*c_, ctx, #Op, in, fns);                                                 \
  }
KX_OP(AssumeRole)
KX_OP(AssumeRoleWithSAML)
KX_OP(AssumeRoleWithWebIdentity)
KX_OP(AssumeRoot)
KX_OP(DecodeAuthorizationMessage)
KX_OP(GetAccessKeyInfo)
KX_OP(GetCallerIdentity)
KX_OP(GetDelegatedAccessToken)
KX_OP(GetFederationToken)
KX_OP(GetSessionToken)
KX_OP(GetWebIdentityToken)
#undef KX_OP

// ---- the role providers' view ---------------------------------------------------

namespace {

// An empty vector becomes a default List rather than a List built from an empty vector; policies()
// below follows the same rule.
template <class T>
List<T> listOf(const std::vector<T>& v) {
  return v.empty() ? List<T>() : List<T>(v);
}
List<types::PolicyDescriptorType> policies(const std::vector<vc::PolicyDescriptorType>& v) {
  if (v.empty()) return {};
  std::vector<types::PolicyDescriptorType> out;
  // Only the Qrn is carried over; the second member keeps its default.
  for (const auto& p : v) out.push_back({p.Qrn, {}});
  return out;
}

// Shared by both role operations. Missing parts of the reply are left unset in the result rather
// than reported as errors, so the caller has to check that Credentials is present.
vc::AssumeRoleOutput credentialsOf(const std::optional<types::AssumedRoleUser>& user, const std::optional<types::Credentials>& creds) {
  vc::AssumeRoleOutput out;
  if (user) out.AssumedRoleUser = vc::AssumedRoleUser{user->Qrn, user->AssumedRoleId};
  if (creds) {
    vc::Credentials c;
    c.AccessKeyId = creds->AccessKeyId;
    c.SecretAccessKey = creds->SecretAccessKey;
    c.SessionToken = creds->SessionToken;
    // Without an expiry in the reply, c.Expiration keeps its default.
    if (creds->Expiration) c.Expiration = creds->Expiration->At;
    out.Credentials = c;
  }
  return out;
}

}  // namespace

// Copies the provider's request member by member, so a member added to either input type has to be
// added here as well.
kestrix::Result<vc::AssumeRoleOutput> CredentialsClient::AssumeRole(const ContextPtr& ctx, const vc::AssumeRoleInput& in) {
  AssumeRoleInput q;
  q.DurationSeconds = in.DurationSeconds;
  q.ExternalId = in.ExternalId;
  q.Policy = in.Policy;
  q.PolicyQrns = policies(in.PolicyQrns);
  q.RoleQrn = in.RoleQrn;
  q.RoleSessionName = in.RoleSessionName;
  q.SerialNumber = in.SerialNumber;
  q.SourceIdentity = in.SourceIdentity;
  // With no tags, q.Tags is left untouched instead of being assigned an empty list.
  if (!in.Tags.empty()) {
    std::vector<types::Tag> tags;
    for (const auto& t : in.Tags) tags.push_back({t.Key, t.Value, {}});
    q.Tags = tags;
  }
  q.TokenCode = in.TokenCode;
  q.TransitiveTagKeys = listOf(in.TransitiveTagKeys);
  ASSIGN_OR_RETURN(auto out, c_->AssumeRole(ctx, &q));
  return credentialsOf(out.AssumedRoleUser, out.Credentials);
}

// The reply goes through the same conversion as AssumeRole, so vc::AssumeRoleOutput must stay
// convertible to this method's result type.
kestrix::Result<vc::AssumeRoleWithWebIdentityOutput> CredentialsClient::AssumeRoleWithWebIdentity(const ContextPtr& ctx,
                                                                                                  const vc::AssumeRoleWithWebIdentityInput& in,
                                                                                                  const std::vector<vc::RetryerEdit>& edits) {
  AssumeRoleWithWebIdentityInput q;
  q.DurationSeconds = in.DurationSeconds;
  q.Policy = in.Policy;
  q.PolicyQrns = policies(in.PolicyQrns);
  q.RoleQrn = in.RoleQrn;
  q.RoleSessionName = in.RoleSessionName;
  q.WebIdentityToken = in.WebIdentityToken;
  std::vector<OptionFunc> fns;
  // An edit receives the retryer already in the options and replaces it with what it returns, so
  // edits stack: A followed by B gives B(A(r)). They apply to this call's options, and e is
  // captured by value so that the function doesn't depend on the loop variable.
  for (const auto& e : edits) fns.push_back([e](Options& o) { o.Retryer = e(o.Retryer); });
  ASSIGN_OR_RETURN(auto out, c_->AssumeRoleWithWebIdentity(ctx, &q, fns));
  return credentialsOf(out.AssumedRoleUser, out.Credentials);
}

std::shared_ptr<CredentialsClient> NewCredentialsClientFromConfig(const zel::Config& cfg) {
  return std::make_shared<CredentialsClient>(NewFromConfig(cfg));
}

}  // namespace zel::service::vqt

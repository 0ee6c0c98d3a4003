/*
 * Turns an operation's typed input into a form-encoded POST as one step of the middleware stack.
 * The step checks the transport and input types, cleans the URL path, writes the action name and
 * protocol version, then calls the document overload picked by the input type. Those overloads
 * pass each member through small writers that skip whatever is unset, with nested records and list
 * elements sharing one overloaded name. The encoded body is attached to the request before the
 * next handler sees it. A failure on the way ends the step without calling that handler.
 */
#include "zel-sdk-v2/service/vqt/serializers.h"

#include <vector>

#include "internal/common/format.h"
#include "wexby/encoding/httpbinding/encoder.h"
#include "wexby/io/reader.h"
#include "wexby/properties.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/zel/protocol/query/encoder.h"

namespace zel::service::vqt {

using kestrix::Error;
using kestrix::Errorf;
namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
namespace q = zel::protocol::query;

namespace {

// ---- member writers ---------------------------------------------------------

void text(q::Object& o, const char* key, const Text& v) {
  // Tests presence, not content: a set but empty string still gets its key, while an unset one
  // leaves no trace in the body.
  if (v) o.Key(key).String(*v);
}
void integer(q::Object& o, const char* key, const Int& v) {
  // A set zero is written as 0; an unset number is skipped.
  if (v) o.Key(key).Integer(*v);
}

void shape(q::Value v, const types::PolicyDescriptorType& s) {
  auto o = v.ObjectOf();
  // The wire key is lower case here although the member is Qrn, unlike the capitalised keys of the
  // other shapes.
  text(o, "qrn", s.Qrn);
}
void shape(q::Value v, const types::ProvidedContext& s) {
  auto o = v.ObjectOf();
  text(o, "ContextAssertion", s.ContextAssertion);
  text(o, "ProviderQrn", s.ProviderQrn);
}
void shape(q::Value v, const types::Tag& s) {
  auto o = v.ObjectOf();
  text(o, "Key", s.Key);
  text(o, "Value", s.Value);
}
// Lets list carry plain strings, such as TransitiveTagKeys, through the same call as the record
// types.
void shape(q::Value v, const std::string& s) { v.String(s); }

// Lists are written with "member" and counted from 1; a present empty list
// leaves its key with an empty value.
template <class T>
void list(q::Object& o, const char* key, const List<T>& l) {
  if (!l) return;
  auto a = o.Key(key).ArrayOf("member");
  // One tag with Key "a" and Value "b" under "Tags" becomes Tags.member.1.Key=a and
  // Tags.member.1.Value=b. Numbers follow the order of the vector.
  for (const auto& m : *l) shape(a.Next(), m);
}

// ---- input documents ----------------------------------------------------------

void document(q::Object& o, const AssumeRoleInput& v) {
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "ExternalId", v.ExternalId);
  text(o, "Policy", v.Policy);
  list(o, "PolicyQrns", v.PolicyQrns);
  list(o, "ProvidedContexts", v.ProvidedContexts);
  text(o, "RoleQrn", v.RoleQrn);
  text(o, "RoleSessionName", v.RoleSessionName);
  text(o, "SerialNumber", v.SerialNumber);
  text(o, "SourceIdentity", v.SourceIdentity);
  list(o, "Tags", v.Tags);
  text(o, "TokenCode", v.TokenCode);
  list(o, "TransitiveTagKeys", v.TransitiveTagKeys);
}
void document(q::Object& o, const AssumeRoleWithSAMLInput& v) {
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "Policy", v.Policy);
  list(o, "PolicyQrns", v.PolicyQrns);
  text(o, "PrincipalQrn", v.PrincipalQrn);
  text(o, "RoleQrn", v.RoleQrn);
  text(o, "SAMLAssertion", v.SAMLAssertion);
}
void document(q::Object& o, const AssumeRoleWithWebIdentityInput& v) {
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "Policy", v.Policy);
  list(o, "PolicyQrns", v.PolicyQrns);
  text(o, "ProviderId", v.ProviderId);
  text(o, "RoleQrn", v.RoleQrn);
  text(o, "RoleSessionName", v.RoleSessionName);
  text(o, "WebIdentityToken", v.WebIdentityToken);
}
void document(q::Object& o, const AssumeRootInput& v) {
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "TargetPrincipal", v.TargetPrincipal);
  // A single record rather than a list, so its qrn sits directly under the key with no "member"
  // part.
  if (v.TaskPolicyQrn) shape(o.Key("TaskPolicyQrn"), *v.TaskPolicyQrn);
}
void document(q::Object& o, const DecodeAuthorizationMessageInput& v) { text(o, "EncodedMessage", v.EncodedMessage); }
void document(q::Object& o, const GetAccessKeyInfoInput& v) { text(o, "AccessKeyId", v.AccessKeyId); }
// No members, so the body holds just Action and Version, which the serializer writes for each
// operation.
void document(q::Object&, const GetCallerIdentityInput&) {}
void document(q::Object& o, const GetDelegatedAccessTokenInput& v) { text(o, "TradeInToken", v.TradeInToken); }
void document(q::Object& o, const GetFederationTokenInput& v) {
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "Name", v.Name);
  text(o, "Policy", v.Policy);
  list(o, "PolicyQrns", v.PolicyQrns);
  list(o, "Tags", v.Tags);
}
void document(q::Object& o, const GetSessionTokenInput& v) {
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "SerialNumber", v.SerialNumber);
  text(o, "TokenCode", v.TokenCode);
}
void document(q::Object& o, const GetWebIdentityTokenInput& v) {
  list(o, "Audience", v.Audience);
  integer(o, "DurationSeconds", v.DurationSeconds);
  text(o, "SigningAlgorithm", v.SigningAlgorithm);
  list(o, "Tags", v.Tags);
}

// Declared without a definition, so newSerializer for an input that has no KX_ACTION entry fails
// to compile.
template <class In>
struct action;
// KX_ACTION(AssumeRole) specialises action<AssumeRoleInput> with the name "AssumeRole". Type name
// and wire name come from the same token, so renaming an input struct changes the Action that is
// sent.
#define KX_ACTION(Op) \
  template <>         \
  struct action<Op##Input> { static constexpr const char* name = #Op; };
KX_ACTION(AssumeRole)
KX_ACTION(AssumeRoleWithSAML)
KX_ACTION(AssumeRoleWithWebIdentity)
KX_ACTION(AssumeRoot)
KX_ACTION(DecodeAuthorizationMessage)
KX_ACTION(GetAccessKeyInfo)
KX_ACTION(GetCallerIdentity)
KX_ACTION(GetDelegatedAccessToken)
KX_ACTION(GetFederationToken)
KX_ACTION(GetSessionToken)
KX_ACTION(GetWebIdentityToken)
#undef KX_ACTION

wm::StepResult<wm::SerializeOutput> fail(Error e) { return {{}, {}, Error::Make<wexby::SerializationError>(std::move(e))}; }

}  // namespace

// Cleans by text alone, segment by segment: "/a//b/../c" drops the empty part, pushes a and b,
// pops b at "..", pushes c and returns "/a/c/".
std::string queryPath(const std::string& p) {
  // Without this an empty path would end as "./", the result for a relative path with nothing left
  // in it.
  if (p.empty()) return "/";
  bool rooted = p.front() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes p.size(), where substr still yields an empty string. After the last segment
  // i is p.size() + 1, which ends the loop.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the segment before it, but not an earlier ".." that was kept. At the root
      // it is dropped: "/../a" gives "/a/", while "../a" gives "../a/".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(seg);
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  // Reached by a relative path that cancels itself out, such as "a/..", which returns "./".
  if (out.empty()) out = ".";
  return out == "/" ? out : out + "/";
}

// Each early return goes through fail, which wraps the cause in a SerializationError.
template <class In>
std::shared_ptr<wm::SerializeMiddleware> newSerializer() {
  return wm::SerializeMiddlewareFunc("OperationSerializer", [](const kestrix::ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail(Errorf("unknown transport type %T", wexby::TypeName(in.Request)));
    // The pointer form of any_cast gives null on a mismatch instead of throwing. Parameters must
    // hold exactly In by value; a pointer to In would be refused.
    auto input = std::any_cast<In>(&in.Parameters);
    if (!input) return fail(Errorf("unknown input parameters type %T", wexby::TypeName(in.Parameters)));
    std::string path = queryPath(req->url.Path);
    req->url.Path = path;
    req->Method = "POST";
    // Built after the path is replaced, because it takes the path, query and headers as they stand
    // at this point.
    auto binding = wexby::encoding::httpbinding::NewEncoderWithRawPath(path, path, req->url.RawQuery, req->header);
    if (!binding) return fail(binding.error());
    binding->SetHeader("Content-Type").String("application/x-www-form-urlencoded");
    q::StringWriter body;
    q::Encoder enc(body);
    auto root = enc.Root().ObjectOf();
    root.Key("Action").String(action<In>::name);
    root.Key("Version").String(kQueryVersion);
    document(root, *input);
    // Must follow the last member and precede the reading of body.out below.
    if (Error e = enc.Encode()) return fail(e);
    auto withBody = req->SetStream(std::make_shared<wexby::io::BytesReader>(body.out));
    if (!withBody) return fail(withBody.error());
    auto raw = binding->Encode(**withBody);
    if (!raw) return fail(raw.error());
    // The request returned by SetStream, which has the body and the bound header, is the one
    // handed on.
    in.Request = *withBody;
    return next.Handle(ctx, in);
  });
}

// The template body is visible in this source file alone, so other files link against these
// instantiations. A new operation needs a line here, a document overload and a KX_ACTION entry.
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<AssumeRoleInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<AssumeRoleWithSAMLInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<AssumeRoleWithWebIdentityInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<AssumeRootInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<DecodeAuthorizationMessageInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<GetAccessKeyInfoInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<GetCallerIdentityInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<GetDelegatedAccessTokenInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<GetFederationTokenInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<GetSessionTokenInput>();
template std::shared_ptr<wm::SerializeMiddleware> newSerializer<GetWebIdentityTokenInput>();

}  // namespace zel::service::vqt

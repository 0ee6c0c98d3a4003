/*
 * Turns the token service's XML replies into typed outputs or typed errors, driven by tables of
 * fields. deserialize lets the rest of the stack run first, hands a status outside 200 to 299 to
 * deserializeOpError, and otherwise walks the body from its root to the operation's result
 * element. An op specialization supplies the operation name and field table; readChildren matches
 * child elements against that table and calls the reader bound to the member, recursing for nested
 * shapes. One tokenizer is passed by reference through these steps, so a reader has to consume its
 * own element and nothing more.
 */
#include "zel-sdk-v2/service/vqt/deserializers.h"

#include <strings.h>

#include <charconv>
#include <functional>
#include <map>

#include "internal/common/format.h"
#include "wexby/encoding/xml/decoder.h"
#include "wexby/io/reader.h"
#include "wexby/properties.h"
#include "wexby/time/time.h"
#include "zel-sdk-v2/service/vqt/types/errors.h"
#include "zel-sdk-v2/zel/middleware/middleware.h"
#include "zel-sdk-v2/zel/protocol/xml/error_utils.h"

namespace zel::service::vqt {

using kestrix::Error;
using kestrix::Errorf;
namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
namespace x = wexby::encoding::xml;

namespace {

// Upper bound, in bytes, of the body excerpt attached to decoding errors. A 3000-byte body
// contributes its bytes 1976 to 2999.
constexpr size_t kSnapshot = 1024;

// The whole body is tokenized at once, so the snapshot is the last bytes
// pulled from it.
std::string snapshot(const std::string& body) { return body.size() > kSnapshot ? body.substr(body.size() - kSnapshot) : body; }

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// ---- value conversions --------------------------------------------------------

kestrix::Result<std::int32_t> toInt32(const std::string& s) {
  // Parses into 64 bits first, so only text beyond the int64 range counts as out of range. A value
  // that fits int64 but not int32 is accepted and narrowed at the end.
  const char* b = s.data();
  const char* e = b + s.size();
  // std::from_chars takes a leading minus but no plus, so one plus is stepped over by hand.
  if (b != e && *b == '+') ++b;
  std::int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  // The last test rejects a minus after a skipped plus; otherwise "+-5" would read as -5.
  // Comparing r.ptr with e rejects trailing characters such as "12a", and empty text or a lone "+"
  // fails on b == e. Out of range passes here only if the digits run to the end, so an overlong
  // number followed by junk is reported as bad syntax.
  if (b == e || r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || (b != s.data() && *b == '-'))
    return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
  if (r.ec == std::errc::result_out_of_range) return Errorf("strconv.ParseInt: parsing %q: value out of range", s);
  // Keeps the low 32 bits: 4294967297 becomes 1 and 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// ParseDateTime yields the instant. The text is then examined again to recover the written zone
// offset, which a system_clock time point cannot carry.
kestrix::Result<types::Time> toTime(const std::string& s) {
  ASSIGN_OR_RETURN(auto t, wexby::time::ParseDateTime(s));
  types::Time out{std::chrono::time_point_cast<std::chrono::system_clock::duration>(t), std::chrono::minutes(0)};
  // A tail shaped like "+05:30" gives 330 minutes. The sign covers hours and minutes together, so
  // "-03:30" is -210, not -150. Text ending in "Z" does not match and keeps offset 0. The size
  // check keeps the start passed to substr from wrapping below zero.
  if (s.size() >= 6) {
    const std::string z = s.substr(s.size() - 6);
    if ((z[0] == '+' || z[0] == '-') && z[3] == ':') {
      int h = std::atoi(z.substr(1, 2).c_str()), m = std::atoi(z.substr(4, 2).c_str());
      out.Offset = std::chrono::minutes((z[0] == '-' ? -1 : 1) * (h * 60 + m));
    }
  }
  return out;
}

// ---- element readers -------------------------------------------------------------

template <class T>
struct Field {
  // Not copied, so it has to outlive the table; the tables here pass string literals.
  const char* name;
  // Called just after the start element was taken from the tokenizer. It must consume up to the
  // matching end tag, and an empty Error means success.
  std::function<Error(x::Tokenizer&, const x::StartElement&, T&)> read;
};

// Children of the element that start opened, matched by local name ignoring
// case; unknown ones are skipped whole.
template <class T>
Error readChildren(x::Tokenizer& t, const x::StartElement& start, T& rec, const std::vector<Field<T>>& fields) {
  // d draws its tokens from t, so skipping on t, or letting a reader advance it, moves this loop
  // on to the next sibling. A reader that stopped early would leave its inner elements to be taken
  // for children of start.
  x::NodeDecoder d = x::WrapNodeDecoder(t, start);
  while (true) {
    ASSIGN_OR_RETURN(auto n, d.Token());
    // The end of start is the only successful way out. Members whose element did not appear keep
    // the value they had in rec.
    if (n.done) return Error();
    const Field<T>* f = nullptr;
    for (const auto& c : fields)
      if (sameName(n.elem.name.Local, c.name)) {
        f = &c;
        break;
      }
    if (!f) {
      // Consumes the unknown element with everything nested in it, so a known name buried inside
      // is not mistaken for a direct child.
      RETURN_IF_ERROR(t.Skip());
      continue;
    }
    // An error stops the loop and leaves rec with what was read so far. A repeated element is read
    // again, so for plain values the last one wins.
    RETURN_IF_ERROR(f->read(t, n.elem, rec));
  }
}

// Builds a table entry that stores the element's text unconverted. The value goes into a local
// first, so a failed read leaves the member untouched; integer and timestamp work the same way.
template <class T>
Field<T> text(const char* name, Text T::*m) {
  return {name, [m](x::Tokenizer& t, const x::StartElement& el, T& r) -> Error {
            ASSIGN_OR_RETURN(std::string v, x::WrapNodeDecoder(t, el).Value());
            r.*m = v;
            return Error();
          }};
}
// Unlike text, this fails when the element's value is empty, since toInt32 rejects empty text, and
// that error ends the surrounding readChildren.
template <class T>
Field<T> integer(const char* name, Int T::*m) {
  return {name, [m](x::Tokenizer& t, const x::StartElement& el, T& r) -> Error {
            ASSIGN_OR_RETURN(std::string v, x::WrapNodeDecoder(t, el).Value());
            ASSIGN_OR_RETURN(std::int32_t n, toInt32(v));
            r.*m = n;
            return Error();
          }};
}
// The member is optional, so a reply without the element stays distinguishable from one that
// carries a time.
template <class T>
Field<T> timestamp(const char* name, std::optional<types::Time> T::*m) {
  return {name, [m](x::Tokenizer& t, const x::StartElement& el, T& r) -> Error {
            ASSIGN_OR_RETURN(std::string v, x::WrapNodeDecoder(t, el).Value());
            ASSIGN_OR_RETURN(types::Time tm, toTime(v));
            r.*m = tm;
            return Error();
          }};
}

// Declared without a body so that shape can call it. A type used with shape needs a specialization
// placed before the op tables that instantiate it; without one the program does not link.
template <class S>
const std::vector<Field<S>>& shapeFields();

// A shape fills the record already present, or a new one stored on success.
template <class T, class S>
Field<T> shape(const char* name, std::optional<S> T::*m) {
  return {name, [m](x::Tokenizer& t, const x::StartElement& el, T& r) -> Error {
            // A repeated element merges into the record, overwriting only the members it names,
            // and an error here leaves those partial changes in place. A failed first element
            // leaves the member unset, because fresh is dropped.
            if (r.*m) return readChildren(t, el, *(r.*m), shapeFields<S>());
            S fresh;
            RETURN_IF_ERROR(readChildren(t, el, fresh, shapeFields<S>()));
            r.*m = fresh;
            return Error();
          }};
}

template <>
const std::vector<Field<types::AssumedRoleUser>>& shapeFields() {
  using S = types::AssumedRoleUser;
  // The entries hold pointers to members, not to a record, so one static table, built on first
  // use, serves every call.
  static const std::vector<Field<S>> f{text("Qrn", &S::Qrn), text("AssumedRoleId", &S::AssumedRoleId)};
  return f;
}
template <>
const std::vector<Field<types::Credentials>>& shapeFields() {
  using S = types::Credentials;
  // Expiration is the one entry here that converts its text. If it is malformed in the first
  // Credentials element, the keys already read are lost with it, since shape stores the record
  // only on success.
  static const std::vector<Field<S>> f{text("AccessKeyId", &S::AccessKeyId), timestamp("Expiration", &S::Expiration),
                                       text("SecretAccessKey", &S::SecretAccessKey), text("SessionToken", &S::SessionToken)};
  return f;
}
template <>
const std::vector<Field<types::FederatedUser>>& shapeFields() {
  using S = types::FederatedUser;
  static const std::vector<Field<S>> f{text("Qrn", &S::Qrn), text("FederatedUserId", &S::FederatedUserId)};
  return f;
}

// ---- operations: result element and payload reader ------------------------------

template <class Out>
struct op;

// The name is used twice: with "Result" appended it is the payload element to look for, and on a
// failed call it is the key into modelledErrorCodes, where case matters.
template <>
struct op<AssumeRoleOutput> {
  using O = AssumeRoleOutput;
  static constexpr const char* name = "AssumeRole";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{shape("AssumedRoleUser", &O::AssumedRoleUser), shape("Credentials", &O::Credentials),
                                         integer("PackedPolicySize", &O::PackedPolicySize), text("SourceIdentity", &O::SourceIdentity)};
    return f;
  }
};
template <>
struct op<AssumeRoleWithSAMLOutput> {
  using O = AssumeRoleWithSAMLOutput;
  static constexpr const char* name = "AssumeRoleWithSAML";
  static const std::vector<Field<O>>& fields() {
    // The order of entries has no effect on the result, as readChildren looks up each element by
    // name; the reply may order its elements freely.
    static const std::vector<Field<O>> f{shape("AssumedRoleUser", &O::AssumedRoleUser), text("Audience", &O::Audience),
                                         shape("Credentials", &O::Credentials),         text("Issuer", &O::Issuer),
                                         text("NameQualifier", &O::NameQualifier),      integer("PackedPolicySize", &O::PackedPolicySize),
                                         text("SourceIdentity", &O::SourceIdentity),    text("Subject", &O::Subject),
                                         text("SubjectType", &O::SubjectType)};
    return f;
  }
};
template <>
struct op<AssumeRoleWithWebIdentityOutput> {
  using O = AssumeRoleWithWebIdentityOutput;
  static constexpr const char* name = "AssumeRoleWithWebIdentity";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{shape("AssumedRoleUser", &O::AssumedRoleUser),
                                         text("Audience", &O::Audience),
                                         shape("Credentials", &O::Credentials),
                                         integer("PackedPolicySize", &O::PackedPolicySize),
                                         text("Provider", &O::Provider),
                                         text("SourceIdentity", &O::SourceIdentity),
                                         text("SubjectFromWebIdentityToken", &O::SubjectFromWebIdentityToken)};
    return f;
  }
};
template <>
struct op<AssumeRootOutput> {
  using O = AssumeRootOutput;
  static constexpr const char* name = "AssumeRoot";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{shape("Credentials", &O::Credentials), text("SourceIdentity", &O::SourceIdentity)};
    return f;
  }
};
template <>
struct op<DecodeAuthorizationMessageOutput> {
  using O = DecodeAuthorizationMessageOutput;
  static constexpr const char* name = "DecodeAuthorizationMessage";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{text("DecodedMessage", &O::DecodedMessage)};
    return f;
  }
};
template <>
struct op<GetAccessKeyInfoOutput> {
  using O = GetAccessKeyInfoOutput;
  // This name has no entry in modelledErrorCodes, so whatever code the service reports becomes a
  // GenericAPIError. The same holds for GetCallerIdentity.
  static constexpr const char* name = "GetAccessKeyInfo";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{text("Account", &O::Account)};
    return f;
  }
};
template <>
struct op<GetCallerIdentityOutput> {
  using O = GetCallerIdentityOutput;
  static constexpr const char* name = "GetCallerIdentity";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{text("Account", &O::Account), text("Qrn", &O::Qrn), text("UserId", &O::UserId)};
    return f;
  }
};
template <>
struct op<GetDelegatedAccessTokenOutput> {
  using O = GetDelegatedAccessTokenOutput;
  static constexpr const char* name = "GetDelegatedAccessToken";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{text("AssumedPrincipal", &O::AssumedPrincipal), shape("Credentials", &O::Credentials),
                                         integer("PackedPolicySize", &O::PackedPolicySize)};
    return f;
  }
};
template <>
struct op<GetFederationTokenOutput> {
  using O = GetFederationTokenOutput;
  static constexpr const char* name = "GetFederationToken";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{shape("Credentials", &O::Credentials), shape("FederatedUser", &O::FederatedUser),
                                         integer("PackedPolicySize", &O::PackedPolicySize)};
    return f;
  }
};
template <>
struct op<GetSessionTokenOutput> {
  using O = GetSessionTokenOutput;
  static constexpr const char* name = "GetSessionToken";
  static const std::vector<Field<O>>& fields() {
    static const std::vector<Field<O>> f{shape("Credentials", &O::Credentials)};
    return f;
  }
};
template <>
struct op<GetWebIdentityTokenOutput> {
  using O = GetWebIdentityTokenOutput;
  static constexpr const char* name = "GetWebIdentityToken";
  static const std::vector<Field<O>>& fields() {
    // Expiration sits directly in the output here. If it is malformed, decoding fails, but a token
    // read before it still reaches the caller, because deserialize stores the partial output.
    static const std::vector<Field<O>> f{timestamp("Expiration", &O::Expiration), text("WebIdentityToken", &O::WebIdentityToken)};
    return f;
  }
};

// ---- modelled errors ---------------------------------------------------------------

template <class E>
Error readModelled(const std::string& body) {
  // Allocated before parsing, so that an empty body can still yield an error of the right type.
  auto e = std::make_shared<E>();
  auto fail = [&](const Error& cause) { return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", cause), snapshot(body)); };
  x::Tokenizer t(body);
  auto root = x::FetchRootElement(t);
  if (!root) {
    // The dispatch has already settled the type, so a body without a root element gives the typed
    // error with no message set, not a decoding failure.
    if (root.error() == x::ErrEOF()) return Error(std::shared_ptr<const kestrix::ErrorBase>(e));
    return fail(root.error());
  }
  // The root's own name is not checked; only its "Error" element matters. If that cannot be found,
  // the caller gets a DeserializationError in place of the typed one.
  auto errElem = x::WrapNodeDecoder(t, *root).GetElement("Error");
  if (!errElem) return fail(errElem.error());
  using S = types::ServiceError;
  // Only the message is kept, and "Message" matches too because names are compared ignoring case.
  // The code needs no reading, since E already stands for it.
  static const std::vector<Field<S>> fields{{"message", [](x::Tokenizer& tk, const x::StartElement& el, S& r) -> Error {
                                               ASSIGN_OR_RETURN(std::string v, x::WrapNodeDecoder(tk, el).Value());
                                               r.Message_ = v;
                                               return Error();
                                             }}};
  // The table is written for ServiceError, so E must derive from it. The shared pointer still
  // holds the full E, which lets callers tell the errors apart.
  S& rec = *e;
  if (Error err = readChildren(t, *errElem, rec, fields)) return fail(err);
  return Error(std::shared_ptr<const kestrix::ErrorBase>(e));
}

using ErrorReader = Error (*)(const std::string&);

// Must have a key for each code listed in modelledErrorCodes: deserializeOpError looks them up
// with at(), which throws std::out_of_range when one is absent. A code may differ from its type's
// name, as "IDPRejectedClaim" does from IDPRejectedClaimException.
const std::map<std::string, ErrorReader>& errorReaders() {
  static const std::map<std::string, ErrorReader> m{
      {"ExpiredTokenException", readModelled<types::ExpiredTokenException>},
      {"ExpiredTradeInTokenException", readModelled<types::ExpiredTradeInTokenException>},
      {"IDPCommunicationError", readModelled<types::IDPCommunicationErrorException>},
      {"IDPRejectedClaim", readModelled<types::IDPRejectedClaimException>},
      {"InvalidAuthorizationMessageException", readModelled<types::InvalidAuthorizationMessageException>},
      {"InvalidIdentityToken", readModelled<types::InvalidIdentityTokenException>},
      {"JWTPayloadSizeExceededException", readModelled<types::JWTPayloadSizeExceededException>},
      {"MalformedPolicyDocument", readModelled<types::MalformedPolicyDocumentException>},
      {"OutboundWebIdentityFederationDisabledException", readModelled<types::OutboundWebIdentityFederationDisabledException>},
      {"PackedPolicyTooLarge", readModelled<types::PackedPolicyTooLargeException>},
      {"RegionDisabledException", readModelled<types::RegionDisabledException>},
      {"SessionDurationEscalationException", readModelled<types::SessionDurationEscalationException>},
  };
  return m;
}

template <class Out>
wm::StepResult<wm::DeserializeOutput> deserialize(const kestrix::ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
  // The inner handlers produce RawResponse, so they have to run before anything is decoded. Their
  // error is passed on unchanged.
  auto r = next.Handle(ctx, in);
  if (r.err) return r;
  auto resp = wh::AsResponse(r.out.RawResponse);
  if (!resp) {
    r.err = Error::Make<wexby::DeserializationError>(Errorf("unknown transport type %T", wexby::TypeName(r.out.RawResponse)));
    return r;
  }
  if (resp->StatusCode < 200 || resp->StatusCode > 299) {
    // The metadata goes along so that the request id is recorded for failed calls too. Result is
    // not set on this path.
    r.err = deserializeOpError(op<Out>::name, *resp, r.metadata);
    return r;
  }
  Out out;
  // A response without a body is treated like one with an empty body.
  auto body = resp->Body ? wexby::io::ReadAll(*resp->Body) : kestrix::Result<std::string>(std::string());
  // Copies out into Result at the moment of the call, on success and failure alike, so a decoding
  // error arrives together with whatever had been read. An empty cause means success.
  auto finish = [&](Error cause, const std::string& seen) {
    r.out.Result = out;
    if (cause) r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", cause), snapshot(seen));
    return r;
  };
  if (!body) return finish(body.error(), "");
  x::Tokenizer t(*body);
  auto root = x::FetchRootElement(t);
  // An empty body is not an error: the caller gets a default-constructed Out.
  if (!root) return finish(root.error() == x::ErrEOF() ? Error() : root.error(), *body);
  // For AssumeRole this finds "AssumeRoleResult". The search leaves t just inside that element,
  // where readChildren goes on.
  auto result = x::WrapNodeDecoder(t, *root).GetElement(std::string(op<Out>::name) + "Result");
  if (!result) return finish(result.error(), *body);
  // readChildren is an argument, so it has finished filling out before finish copies it.
  return finish(readChildren(t, *result, out, op<Out>::fields()), *body);
}

}  // namespace

// An operation not in the table gets a shared empty list, so callers can loop without a check. The
// returned references stay valid because both objects are static. A code added here also needs a
// reader in errorReaders.
const std::vector<std::string>& modelledErrorCodes(const std::string& operation) {
  static const std::map<std::string, std::vector<std::string>> m{
      {"AssumeRole", {"ExpiredTokenException", "MalformedPolicyDocument", "PackedPolicyTooLarge", "RegionDisabledException"}},
      {"AssumeRoleWithSAML",
       {"ExpiredTokenException", "IDPRejectedClaim", "InvalidIdentityToken", "MalformedPolicyDocument", "PackedPolicyTooLarge", "RegionDisabledException"}},
      {"AssumeRoleWithWebIdentity",
       {"ExpiredTokenException", "IDPCommunicationError", "IDPRejectedClaim", "InvalidIdentityToken", "MalformedPolicyDocument", "PackedPolicyTooLarge",
        "RegionDisabledException"}},
      {"AssumeRoot", {"ExpiredTokenException", "RegionDisabledException"}},
      {"DecodeAuthorizationMessage", {"InvalidAuthorizationMessageException"}},
      {"GetDelegatedAccessToken", {"ExpiredTradeInTokenException", "PackedPolicyTooLarge", "RegionDisabledException"}},
      {"GetFederationToken", {"MalformedPolicyDocument", "PackedPolicyTooLarge", "RegionDisabledException"}},
      {"GetSessionToken", {"RegionDisabledException"}},
      {"GetWebIdentityToken", {"JWTPayloadSizeExceededException", "OutboundWebIdentityFederationDisabledException", "SessionDurationEscalationException"}},
  };
  static const std::vector<std::string> none;
  auto it = m.find(operation);
  return it == m.end() ? none : it->second;
}

Error deserializeOpError(const std::string& operation, const wh::Response& resp, wm::Metadata& md) {
  // Held in memory because it may be parsed twice: here for the code and request id, then from the
  // start again by readModelled.
  auto bodyR = resp.Body ? wexby::io::ReadAll(*resp.Body) : kestrix::Result<std::string>(std::string());
  if (!bodyR) return Error::Make<wexby::DeserializationError>(Errorf("failed to copy error response body, %w", bodyR.error()));
  const std::string& body = *bodyR;
  wexby::io::BytesReader br(body);
  ASSIGN_OR_RETURN(auto parts, zel::protocol::xml::GetErrorResponseComponents(br, false));
  // Done before the dispatch, so modelled and generic errors both leave the id in md. An empty id
  // is not written.
  if (!parts.RequestID.empty()) zel::middleware::SetRequestIDMetadata(md, parts.RequestID);
  // "UnknownError" is in none of the modelled lists, so a reply without a code ends as a
  // GenericAPIError. The default message below serves that generic error only; readModelled reads
  // its own.
  std::string code = parts.Code.empty() ? "UnknownError" : parts.Code;
  std::string message = parts.Message.empty() ? "UnknownError" : parts.Message;
  // The reader is looked up by the table's spelling, not the reply's, so "packedpolicytoolarge"
  // still finds the key "PackedPolicyTooLarge".
  for (const auto& c : modelledErrorCodes(operation))
    if (sameName(code, c.c_str())) return errorReaders().at(c)(body);
  return Error::Make<wexby::GenericAPIError>(code, message);
}

// Defined in this source file, so other files can link only against the instantiations listed
// below.
template <class Out>
std::shared_ptr<wm::DeserializeMiddleware> newDeserializer() {
  return wm::DeserializeMiddlewareFunc("OperationDeserializer", deserialize<Out>);
}

// A new operation needs a line here and an op specialization, plus an entry in modelledErrorCodes
// if it has typed errors.
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<AssumeRoleOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<AssumeRoleWithSAMLOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<AssumeRoleWithWebIdentityOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<AssumeRootOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<DecodeAuthorizationMessageOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<GetAccessKeyInfoOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<GetCallerIdentityOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<GetDelegatedAccessTokenOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<GetFederationTokenOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<GetSessionTokenOutput>();
template std::shared_ptr<wm::DeserializeMiddleware> newDeserializer<GetWebIdentityTokenOutput>();

}  // namespace zel::service::vqt

/*
 * Turns an operation's typed input into an HTTP request with a JSON body, and the reply into a
 * typed output or error. Three middleware builders do this from per-operation callbacks: the
 * validator runs first, the serializer then fills the request, and the deserializer works on the
 * way back, once the next handler has returned. Replies outside 2xx go to DispatchError, which
 * picks a typed error by its code. The member readers and ObjectWriter are the tools those
 * callbacks use to take values from decoded JSON and to write a body. The middleware keep their
 * callbacks by value and hold no changing state between calls.
 */
#include "zel-sdk-v2/internal/serviceframe/restjson.h"

#include <charconv>

#include "wexby/encoding/json/writer.h"
#include "wexby/io/reader.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/zel/protocol/restjson/error_utils.h"

namespace zel::internal::serviceframe {

using kestrix::Errorf;
namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;

namespace {

// Ends a step without calling the next handler: output and metadata stay empty and just the error
// is set.
template <class Out>
wm::StepResult<Out> failStep(Error e) {
  return wm::StepResult<Out>{{}, {}, std::move(e)};
}

// A failed decode shows at most the last 1024 bytes read.
std::string snapshot(const std::string& body) { return body.size() > 1024 ? body.substr(body.size() - 1024) : body; }

bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // std::tolower is undefined for negative values other than EOF, so each char goes through
  // unsigned char first.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One JSON value from the start of body; null for a blank body.
kestrix::Result<wj::JSONValue> decodeOne(const std::string& body) {
  wexby::io::BytesReader br(body);
  wj::Decoder dec(br);
  auto v = dec.Decode();
  // Mapping the end of input to null lets a reply without content pass as an empty record, since
  // AsObject turns null into nullptr and the callers then skip their fill step.
  if (!v && v.error().Is(wj::ErrEndOfInput())) return wj::JSONValue{nullptr};
  return v;
}

// Reading uses up the body stream, so each path calls this once and keeps the text. A response
// without a body gives the same empty text as an empty one.
kestrix::Result<std::string> readBody(const wh::Response& resp) {
  if (!resp.Body) return std::string();
  return wexby::io::ReadAll(*resp.Body);
}

}  // namespace

// These are Go's type names, used in error messages. An object is the remaining case, so a new
// kind of value needs its own test before the last line.
std::string JSONTypeName(const wj::JSONValue& v) {
  if (v.IsNull()) return "<nil>";
  if (std::holds_alternative<bool>(v.v)) return "bool";
  if (std::holds_alternative<wj::NumberText>(v.v)) return "json.Number";
  if (std::holds_alternative<double>(v.v)) return "float64";
  if (v.Str()) return "string";
  if (v.Arr()) return "[]interface {}";
  return "map[string]interface {}";
}

// Follows Go's %v format, so texts are not quoted and list items are parted by spaces:
// {"a":[1,null]} becomes map[a:[1 <nil>]]. Numbers kept as text are copied digit for digit.
std::string JSONValueText(const wj::JSONValue& v) {
  if (v.IsNull()) return "<nil>";
  if (auto b = std::get_if<bool>(&v.v)) return *b ? "true" : "false";
  if (auto n = std::get_if<wj::NumberText>(&v.v)) return n->text;
  if (auto d = std::get_if<double>(&v.v)) return kestrix::Sprintf("%v", *d);
  if (auto s = v.Str()) return *s;
  if (auto a = v.Arr()) {
    std::string out = "[";
    for (size_t i = 0; i < a->size(); ++i) out += (i ? " " : "") + JSONValueText((*a)[i]);
    return out + "]";
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, val] : *v.Obj()) {
    out += (first ? "" : " ") + k + ":" + JSONValueText(val);
    first = false;
  }
  return out + "]";
}

Error ReadText(const wj::JSONValue& v, const std::string& shape, std::optional<std::string>& into) {
  if (v.IsNull()) return Error();
  // On a wrong type the member stays untouched. With shape "Name" and the value true the message
  // is "expected Name to be of type string, got bool instead".
  if (!v.Str()) return Errorf("expected %s to be of type string, got %s instead", shape, JSONTypeName(v));
  into = *v.Str();
  return Error();
}

Error ReadInt64(const wj::JSONValue& v, const std::string& shape, std::int64_t& into) {
  if (v.IsNull()) return Error();
  auto n = std::get_if<wj::NumberText>(&v.v);
  if (!n) return Errorf("expected %s to be json.Number, got %s instead", shape, JSONTypeName(v));
  std::int64_t x = 0;
  const char* end = n->text.data() + n->text.size();
  // The whole text must be an integer. For "1.5" parsing stops at the dot, so r.ptr differs from
  // end and the result is a syntax error; "1e3" fails the same way, and 9223372036854775808 is out
  // of range. The member is written after both checks.
  auto r = std::from_chars(n->text.data(), end, x);
  if (r.ec == std::errc::result_out_of_range) return Errorf("strconv.ParseInt: parsing %q: value out of range", n->text);
  if (r.ec != std::errc() || r.ptr != end) return Errorf("strconv.ParseInt: parsing %q: invalid syntax", n->text);
  into = x;
  return Error();
}

Error ReadInt32(const wj::JSONValue& v, const std::string& shape, std::int32_t& into) {
  // Starting from the current value keeps it when v is null, because ReadInt64 then returns
  // without writing x.
  std::int64_t x = into;
  RETURN_IF_ERROR(ReadInt64(v, shape, x));
  // Going through unsigned types drops the high half without an error: 4294967297 becomes 1, and
  // 2147483648 becomes -2147483648.
  into = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x)));
  return Error();
}

Error ReadInt32(const wj::JSONValue& v, const std::string& shape, std::optional<std::int32_t>& into) {
  // Null must be caught here; otherwise the 0 in x would be stored as a present value.
  if (v.IsNull()) return Error();
  std::int32_t x = 0;
  RETURN_IF_ERROR(ReadInt32(v, shape, x));
  into = x;
  return Error();
}

Error ReadTextList(const wj::JSONValue& v, const std::string& shape, std::optional<std::vector<std::string>>& into) {
  if (v.IsNull()) return Error();
  auto arr = v.Arr();
  if (!arr) return Errorf("unexpected JSON type %v", JSONValueText(v));
  // New elements are added after those the member already holds. Working on a local list means
  // that a bad element in the middle leaves the member unchanged, while an empty array still makes
  // the member present.
  std::vector<std::string> list = into.value_or(std::vector<std::string>{});
  for (const auto& e : *arr) {
    std::optional<std::string> s;
    RETURN_IF_ERROR(ReadText(e, shape, s));
    list.push_back(s.value_or(""));
  }
  into = std::move(list);
  return Error();
}

kestrix::Result<const wj::JSONObject*> AsObject(const wj::JSONValue& v) {
  if (v.IsNull()) return static_cast<const wj::JSONObject*>(nullptr);
  if (!v.Obj()) return Errorf("unexpected JSON type %v", JSONValueText(v));
  return v.Obj();
}

// Both keys are tried, so if both hold a text, "Message" wins because it is read last.
Error ReadMessage(const wj::JSONObject& obj, const std::string& shape, std::optional<std::string>& into) {
  for (const char* k : {"message", "Message"})
    if (auto it = obj.find(k); it != obj.end()) RETURN_IF_ERROR(ReadText(it->second, shape, into));
  return Error();
}

void ObjectWriter::key(const std::string& k) {
  // out_ starts as "{", so a length above 1 means that a member has already been written and needs
  // a comma after it. Callers must write a value right after the key.
  if (out_.size() > 1) out_ += ',';
  wj::EscapeString(out_, k);
  out_ += ':';
}

// An absent value writes nothing, not even the key, while a present empty text is written as "".
void ObjectWriter::Text(const std::string& k, const std::optional<std::string>& v) {
  if (!v) return;
  key(k);
  wj::EscapeString(out_, *v);
}

// A present but empty list is written as [], which keeps it distinct from an absent one.
void ObjectWriter::TextList(const std::string& k, const std::optional<std::vector<std::string>>& v) {
  if (!v) return;
  key(k);
  out_ += '[';
  for (size_t i = 0; i < v->size(); ++i) {
    if (i) out_ += ',';
    wj::EscapeString(out_, (*v)[i]);
  }
  out_ += ']';
}

// The text goes in as it is, without escaping, so it must be one complete JSON value.
void ObjectWriter::Raw(const std::string& k, const std::string& json) {
  key(k);
  out_ += json;
}

// The body is held as text because it may be decoded twice: once for the code and message, and
// again in full for a matching case. A failure to read or decode it is returned as a
// DeserializationError in place of the service's error.
Error DispatchError(const wh::Response& resp, const std::vector<ErrorCase>& cases) {
  auto bodyR = readBody(resp);
  if (!bodyR) return Error::Make<wexby::DeserializationError>(Errorf("failed to copy error response body, %w", bodyR.error()));
  const std::string& body = *bodyR;
  std::string code = "UnknownError", message = "UnknownError";
  std::string headerCode = resp.header.Get("X-Qvxn-ErrorType");
  if (!headerCode.empty()) code = zel::protocol::restjson::SanitizeErrorCode(headerCode);
  wexby::io::BytesReader br(body);
  wj::Decoder dec(br);
  auto info = zel::protocol::restjson::GetErrorInfo(dec);
  if (!info) return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", info.error()), snapshot(body));
  // The header has priority; the type in the body counts just when the header is missing or empty.
  // With neither, the code stays "UnknownError".
  if (headerCode.empty() && !info->Type.empty()) code = zel::protocol::restjson::SanitizeErrorCode(info->Type);
  if (!info->Message.empty()) message = info->Message;
  for (const auto& c : cases) {
    // The first match returns, so a second case with the same code would not be reached.
    if (!equalFold(code, c.Code)) continue;
    auto v = decodeOne(body);
    if (!v) return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", v.error()), snapshot(body));
    Error typed;
    if (Error e = c.Read(*v, typed)) return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", e), snapshot(body));
    return typed;
  }
  // The message found in the body is used just here; a typed error takes its message from its own
  // reader.
  return Error::Make<wexby::GenericAPIError>(code, message);
}

namespace detail {

std::shared_ptr<wm::InitializeMiddleware> validator(std::function<bool(const std::any&)> isInput, std::function<Error(const std::any&)> check) {
  return wm::InitializeMiddlewareFunc("OperationInputValidation", [isInput, check](const ContextPtr& ctx, wm::InitializeInput in,
                                                                                    wm::InitializeHandler& next) {
    // The type test has to come before check, which casts the input to its type and uses the
    // pointer without testing it.
    if (!isInput(in.Parameters)) return failStep<wm::InitializeOutput>(Errorf("unknown input parameters type %T", wexby::TypeName(in.Parameters)));
    if (Error e = check(in.Parameters)) return failStep<wm::InitializeOutput>(e);
    return next.Handle(ctx, in);
  });
}

std::shared_ptr<wm::SerializeMiddleware> serializer(RequestSpec spec) {
  return wm::SerializeMiddlewareFunc("OperationSerializer", [spec](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
    auto ser = [](Error e) { return failStep<wm::SerializeOutput>(Error::Make<wexby::SerializationError>(e)); };
    auto req = wh::AsRequest(in.Request);
    if (!req) return ser(Errorf("unknown transport type %T", wexby::TypeName(in.Request)));
    // Bind and Write cast the input without a test of their own, so a wrong type has to stop here.
    if (!spec.IsInput(in.Parameters)) return ser(Errorf("unknown input parameters type %T", wexby::TypeName(in.Parameters)));
    std::string pathPart = spec.Path, queryPart;
    // A path may carry fixed query text: "/items?list=1" is split into the path "/items" and the
    // query "list=1".
    if (auto q = pathPart.find('?'); q != std::string::npos) {
      queryPart = pathPart.substr(q + 1);
      pathPart.resize(q);
    }
    bool hadRaw = !req->url.RawPath.empty();
    req->url.Path = wh::JoinPath(req->url.Path, pathPart);
    // RawPath is extended just when it was already set, so that it keeps describing the same path
    // as Path.
    if (hadRaw) req->url.RawPath = wh::JoinPath(req->url.RawPath, pathPart);
    req->url.RawQuery = wh::JoinRawQuery(req->url.RawQuery, queryPart);
    req->Method = spec.Method;
    // The query is parsed after the fixed part has been joined, so Bind sees those values and can
    // add to them; it is encoded again below.
    auto query = wh::ParseQuery(req->url.RawQuery);
    if (!query) return ser(query.error());
    // Bind works on a copy, which replaces the request's headers once Write has succeeded.
    wh::Header header = req->header;
    if (spec.Bind) spec.Bind(in.Parameters, header, *query);
    std::optional<std::string> body;
    if (spec.Body != BodyKind::None) {
      // This runs after Bind, so a Payload operation keeps a Content-Type that Bind has set, while
      // a Document operation has it overwritten.
      if (spec.Body == BodyKind::Document || !header.Has("Content-Type")) header.Set("Content-Type", "application/json");
      auto w = spec.Write(in.Parameters);
      if (!w) return ser(w.error());
      body = w->value_or("{}");
    }
    req->header = header;
    req->url.RawQuery = wh::EncodeQuery(*query);
    if (body) {
      // SetStream returns the request that carries the body, and this one must be passed on.
      // Headers and URL are therefore set before it.
      auto withBody = req->SetStream(std::make_shared<wexby::io::BytesReader>(*body));
      if (!withBody) return ser(withBody.error());
      in.Request = *withBody;
    }
    return next.Handle(ctx, in);
  });
}

std::shared_ptr<wm::DeserializeMiddleware> deserializer(ReplySpec spec) {
  return wm::DeserializeMiddlewareFunc("OperationDeserializer", [spec](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    auto r = next.Handle(ctx, in);
    // An error from the handlers below passes through as it is, without a look at the reply.
    if (r.err) return r;
    auto resp = wh::AsResponse(r.out.RawResponse);
    if (!resp) {
      r.err = Error::Make<wexby::DeserializationError>(Errorf("unknown transport type %T", wexby::TypeName(r.out.RawResponse)));
      return r;
    }
    // Success is 200 to 299, so a 304 is handled as an error too.
    if (resp->StatusCode < 200 || resp->StatusCode >= 300) {
      r.err = DispatchError(*resp, spec.Errors);
      return r;
    }
    std::any out = spec.NewOutput();
    // The result gets an empty output of the right type first, so it has one even when a later
    // step fails.
    r.out.Result = out;
    auto body = readBody(*resp);
    // Without a reader the body is still read to its end, but its content is not decoded; just a
    // failed read is an error.
    if (!spec.Read) {
      if (!body) r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to discard response body, %w", body.error()));
      return r;
    }
    if (!body) {
      r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", body.error()));
      return r;
    }
    auto v = decodeOne(*body);
    if (!v) {
      r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", v.error()), snapshot(*body));
      return r;
    }
    if (Error e = spec.Read(*v, out)) {
      r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body with invalid JSON, %w", e), snapshot(*body));
      return r;
    }
    // The filled output replaces the empty one after Read has succeeded, so a half-filled output
    // is not handed on.
    r.out.Result = std::move(out);
    return r;
  });
}

}  // namespace detail

}  // namespace zel::internal::serviceframe

/*
 * Holds the three middleware steps that turn a ScanSbom call into an HTTP exchange. The validator
 * stops an input without Sbom, the serializer writes path, headers and JSON body into the request,
 * and the deserializer lets the rest of the stack run before it reads the response. A status
 * outside 200 to 299 goes to deserializeOpErrorScanSbom, which picks an error code and has
 * readError fill the matching exception type from the body. Problems in reading a response become
 * DeserializationError, with the end of the body attached where parsing failed.
 */
#include "zel-sdk-v2/service/quillanscan/serializers.h"

#include <charconv>

#include "internal/common/format.h"
#include "wexby/encoding/json/writer.h"
#include "wexby/errors.h"
#include "wexby/io/reader.h"
#include "wexby/properties.h"
#include "wexby/validation.h"
#include "zel-sdk-v2/internal/serviceframe/restjson.h"
#include "zel-sdk-v2/service/quillanscan/api_client.h"
#include "zel-sdk-v2/zel/protocol/restjson/error_utils.h"

namespace zel::service::quillanscan {

using kestrix::ContextPtr;
using kestrix::Error;
using kestrix::Errorf;
namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
namespace wj = wexby::encoding::json;

namespace {

// Ends a middleware step early: output and metadata stay empty and only the error is set.
template <class Out>
wm::StepResult<Out> fail(Error e) {
  return wm::StepResult<Out>{{}, {}, std::move(e)};
}

// The last 1024 bytes read, shown with a decoding failure.
std::string snapshot(const std::string& body) { return body.size() > 1024 ? body.substr(body.size() - 1024) : body; }

// A JSON null counts as absent and leaves the field unset; any other type than string is an error
// that names the expected type.
Error readString(const wj::JSONValue& v, const std::string& typeName, std::optional<std::string>& into) {
  if (v.IsNull()) return Error();
  if (!v.Str()) return Errorf("expected %s to be of type string, got %s instead", typeName, zel::internal::serviceframe::JSONTypeName(v));
  into = *v.Str();
  return Error();
}

Error readRetryAfter(const wj::JSONValue& v, std::optional<std::int32_t>& into) {
  if (v.IsNull()) return Error();
  auto n = std::get_if<wj::NumberText>(&v.v);
  if (!n) return Errorf("expected Integer to be a JSON Number, got %s instead", zel::internal::serviceframe::JSONTypeName(v));
  std::int64_t x = 0;
  // The whole text must be an integer. For "1.5" or "1e3" the conversion stops at the second
  // character, so r.ptr falls short of the end and the value is refused.
  auto r = std::from_chars(n->text.data(), n->text.data() + n->text.size(), x);
  if (r.ec != std::errc() || r.ptr != n->text.data() + n->text.size())
    return Errorf("strconv.ParseInt: parsing %q: invalid syntax", n->text);
  // Keeps the low 32 bits, so 4294967297 is stored as 1.
  into = static_cast<std::int32_t>(static_cast<std::uint32_t>(x));
  return Error();
}

// Has no general body: each exception type passed to readError needs its own specialization, or
// the program does not link.
template <class E>
Error readFields(const wj::JSONObject& obj, E& e);

// Both spellings of the message key are accepted in all four specializations; if a body has both,
// the one visited later wins. Unknown keys are skipped without error.
template <>
Error readFields(const wj::JSONObject& obj, types::AccessDeniedException& e) {
  for (const auto& [k, v] : obj)
    if (k == "message" || k == "Message") RETURN_IF_ERROR(readString(v, "String", e.Message_));
  return Error();
}
template <>
Error readFields(const wj::JSONObject& obj, types::ThrottlingException& e) {
  // A retryAfterSeconds read here is provisional: readError may replace it with the Retry-After
  // header.
  for (const auto& [k, v] : obj) {
    if (k == "message" || k == "Message") RETURN_IF_ERROR(readString(v, "String", e.Message_));
    if (k == "retryAfterSeconds") RETURN_IF_ERROR(readRetryAfter(v, e.RetryAfterSeconds));
  }
  return Error();
}
template <>
Error readFields(const wj::JSONObject& obj, types::InternalServerException& e) {
  for (const auto& [k, v] : obj) {
    if (k == "message" || k == "Message") RETURN_IF_ERROR(readString(v, "String", e.Message_));
    if (k == "retryAfterSeconds") RETURN_IF_ERROR(readRetryAfter(v, e.RetryAfterSeconds));
    if (k == "reason") RETURN_IF_ERROR(readString(v, "InternalServerExceptionReason", e.Reason));
  }
  return Error();
}
template <>
Error readFields(const wj::JSONObject& obj, types::ValidationException& e) {
  for (const auto& [k, v] : obj) {
    if (k == "message" || k == "Message") RETURN_IF_ERROR(readString(v, "String", e.Message_));
    if (k == "reason") RETURN_IF_ERROR(readString(v, "ValidationExceptionReason", e.Reason));
    if (k == "fields" && !v.IsNull()) {
      if (!v.Arr()) return Errorf("unexpected JSON type %v", zel::internal::serviceframe::JSONTypeName(v));
      // Collected in a local list and stored only after each entry was read, so a null or missing
      // "fields" leaves e.Fields untouched while an empty array sets it to an empty list.
      std::vector<types::ValidationExceptionField> fields;
      for (const auto& entry : *v.Arr()) {
        types::ValidationExceptionField f;
        if (auto o = entry.Obj()) {
          for (const auto& [fk, fv] : *o) {
            if (fk == "name") RETURN_IF_ERROR(readString(fv, "String", f.Name));
            if (fk == "message") RETURN_IF_ERROR(readString(fv, "String", f.Message));
          }
        } else if (!entry.IsNull()) {
          return Errorf("unexpected JSON type %v", zel::internal::serviceframe::JSONTypeName(entry));
        }
        // A null entry is still added, as a field without name or message, so positions match the
        // array in the body.
        fields.push_back(f);
      }
      e.Fields = fields;
    }
  }
  return Error();
}

// Reads only the first Retry-After value. A missing or empty header changes nothing, so a value
// from the body stays in place.
Error retryAfterHeader(const wh::Response& resp, std::optional<std::int32_t>& into) {
  auto values = resp.header.Values("Retry-After");
  if (values.empty() || values.front().empty()) return Error();
  std::string v = values.front();
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  try {
    size_t used = 0;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Text that does not
    // start with a number, such as an HTTP date, makes stoll throw.
    long long n = std::stoll(v, &used, 0);
    // For "10s" stoll uses 2 of 3 characters, and 2147483648 is one above the 32-bit range.
    // Throwing here sends both to the same error as text that is no number at all.
    if (used != v.size() || n < INT32_MIN || n > INT32_MAX) throw std::out_of_range(v);
    into = static_cast<std::int32_t>(n);
  } catch (...) {
    return Error::Make<wexby::DeserializationError>(
        Errorf("failed to decode response error with invalid HTTP bindings, %w", Errorf("strconv.ParseInt: parsing %q: invalid syntax", v)));
  }
  return Error();
}

// Builds the typed exception E from the error body. If the body cannot be decoded, the caller gets
// a DeserializationError in place of the service's exception.
template <class E>
Error readError(const std::string& body, const wh::Response& resp, bool retryHint) {
  auto e = std::make_shared<E>();
  auto v = wj::Parse(body);
  // A blank body, or a parse that ends with ErrEndOfInput, is accepted: the exception is then
  // returned with no fields from the body. A JSON null has the same effect further down.
  if (!v && !v.error().Is(wj::ErrEndOfInput())) {
    bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!blank) return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", v.error()), snapshot(body));
  }
  if (v) {
    if (auto obj = v->Obj()) {
      if (Error err = readFields(*obj, *e)) return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", err), snapshot(body));
    } else if (!v->IsNull()) {
      return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", Errorf("unexpected JSON type %v", zel::internal::serviceframe::JSONTypeName(*v))),
                                                      snapshot(body));
    }
  }
  // Only these two types have RetryAfterSeconds, so the test must happen at compile time; a plain
  // if would not compile for the others. The header is read after the body and therefore wins over
  // it.
  if constexpr (std::is_same_v<E, types::ThrottlingException> || std::is_same_v<E, types::InternalServerException>) {
    if (retryHint) RETURN_IF_ERROR(retryAfterHeader(resp, e->RetryAfterSeconds));
  }
  return Error(std::shared_ptr<const kestrix::ErrorBase>(e));
}

// The cast to unsigned char is required, because tolower is undefined for the negative values a
// plain char can hold.
bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::shared_ptr<wm::SerializeMiddleware> serializeOpScanSbom() {
  return wm::SerializeMiddlewareFunc("OperationSerializer", [](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail<wm::SerializeOutput>(Error::Make<wexby::SerializationError>(Errorf("unknown transport type %T", wexby::TypeName(in.Request))));
    auto input = std::any_cast<ScanSbomInput>(&in.Parameters);
    if (!input)
      return fail<wm::SerializeOutput>(
          Error::Make<wexby::SerializationError>(Errorf("unknown input parameters type %T", wexby::TypeName(in.Parameters))));
    // RawPath is extended only if it was already set. Path and RawPath must grow by the same
    // suffix to keep describing the same location, while an empty RawPath stays empty.
    bool hadRaw = !req->url.RawPath.empty();
    req->url.Path = wh::JoinPath(req->url.Path, "/scan/sbom");
    if (hadRaw) req->url.RawPath = wh::JoinPath(req->url.RawPath, "/scan/sbom");
    req->Method = "POST";
    req->header.Set("Content-Type", "application/json");
    std::string body = "{";
    // An empty format is left out of the body instead of being sent as an empty string.
    if (!input->OutputFormat.empty()) {
      body += "\"outputFormat\":";
      wj::EscapeString(body, input->OutputFormat);
    }
    if (input->Sbom) {
      if (!document::IsInterface(input->Sbom.get()))
        return fail<wm::SerializeOutput>(Error::Make<wexby::SerializationError>(Error::New("document is not a compatible document type")));
      // The document is turned into text only now, so an empty key inside it surfaces here as a
      // SerializationError, before the request is passed on.
      auto doc = input->Sbom->MarshalWexbyDocument();
      if (!doc) return fail<wm::SerializeOutput>(Error::Make<wexby::SerializationError>(doc.error()));
      // A size above 1 means outputFormat was written after the opening brace, so a comma is due.
      // The body is then {"outputFormat":"...","sbom":...}, and otherwise {"sbom":...}.
      if (body.size() > 1) body += ',';
      body += "\"sbom\":" + *doc;
    }
    body += "}";
    auto withBody = req->SetStream(std::make_shared<wexby::io::BytesReader>(body));
    if (!withBody) return fail<wm::SerializeOutput>(Error::Make<wexby::SerializationError>(withBody.error()));
    // SetStream returns the request that has the body, and it must replace the one in the input;
    // otherwise the next handler would get the request without it.
    in.Request = *withBody;
    return next.Handle(ctx, in);
  });
}

std::shared_ptr<wm::InitializeMiddleware> validateOpScanSbom() {
  return wm::InitializeMiddlewareFunc("OperationInputValidation", [](const ContextPtr& ctx, wm::InitializeInput in, wm::InitializeHandler& next) {
    auto input = std::any_cast<ScanSbomInput>(&in.Parameters);
    if (!input) return fail<wm::InitializeOutput>(Errorf("unknown input parameters type %T", wexby::TypeName(in.Parameters)));
    // Returning without calling next ends the operation here, so no request is written or sent. A
    // call to Client::ScanSbom with a null input ends up here as well.
    if (!input->Sbom) {
      wexby::InvalidParamsError inv("ScanSbomInput");
      inv.Add(wexby::NewErrParamRequired("Sbom"));
      return fail<wm::InitializeOutput>(Error::Make<wexby::InvalidParamsError>(inv));
    }
    return next.Handle(ctx, in);
  });
}

Error deserializeOpErrorScanSbom(const wh::Response& resp) {
  // Read completely into a string because it is parsed twice: once for code and message, and again
  // by readError for the fields of the chosen type.
  auto bodyR = resp.Body ? wexby::io::ReadAll(*resp.Body) : kestrix::Result<std::string>(std::string());
  if (!bodyR) return Error::Make<wexby::DeserializationError>(Errorf("failed to copy error response body, %w", bodyR.error()));
  const std::string& body = *bodyR;
  // These defaults remain if the response names neither. For the code, the X-Qvxn-ErrorType header
  // comes first and the type in the body is used only if that header is empty; the message comes
  // from the body alone.
  std::string code = "UnknownError", message = "UnknownError";
  std::string headerCode = resp.header.Get("X-Qvxn-ErrorType");
  if (!headerCode.empty()) code = zel::protocol::restjson::SanitizeErrorCode(headerCode);
  wexby::io::BytesReader br(body);
  wj::Decoder dec(br);
  auto info = zel::protocol::restjson::GetErrorInfo(dec);
  // This applies even when the header has already given a code: a body that GetErrorInfo cannot
  // read hides the service's error behind a DeserializationError.
  if (!info) return Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", info.error()), snapshot(body));
  if (headerCode.empty() && !info->Type.empty()) code = zel::protocol::restjson::SanitizeErrorCode(info->Type);
  if (!info->Message.empty()) message = info->Message;
  // Codes are matched without regard to case. The last argument allows the Retry-After header to
  // be read, and it is true only for the two types that have such a field.
  if (equalFold(code, "AccessDeniedException")) return readError<types::AccessDeniedException>(body, resp, false);
  if (equalFold(code, "InternalServerException")) return readError<types::InternalServerException>(body, resp, true);
  if (equalFold(code, "ThrottlingException")) return readError<types::ThrottlingException>(body, resp, true);
  if (equalFold(code, "ValidationException")) return readError<types::ValidationException>(body, resp, false);
  // A code with no type of its own still reaches the caller, as a generic error with code and
  // message.
  return Error::Make<wexby::GenericAPIError>(code, message);
}

std::shared_ptr<wm::DeserializeMiddleware> deserializeOpScanSbom() {
  return wm::DeserializeMiddlewareFunc("OperationDeserializer", [](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    // The rest of the stack runs first, and this step works on what comes back. Its errors pass
    // through unchanged, and later failures are set on the same r, so what it already holds is
    // kept.
    auto r = next.Handle(ctx, in);
    if (r.err) return r;
    auto resp = wh::AsResponse(r.out.RawResponse);
    if (!resp) {
      r.err = Error::Make<wexby::DeserializationError>(Errorf("unknown transport type %T", wexby::TypeName(r.out.RawResponse)));
      return r;
    }
    if (resp->StatusCode < 200 || resp->StatusCode >= 300) {
      r.err = deserializeOpErrorScanSbom(*resp);
      return r;
    }
    ScanSbomOutput out;
    auto body = resp->Body ? wexby::io::ReadAll(*resp->Body) : kestrix::Result<std::string>(std::string());
    if (!body) {
      r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", body.error()));
      return r;
    }
    // An empty or blank body is a success without a document: Sbom stays null.
    if (body->find_first_not_of(" \t\r\n") != std::string::npos) {
      auto v = wj::Parse(*body);
      if (!v) {
        r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to decode response body, %w", v.error()), snapshot(*body));
        return r;
      }
      if (auto obj = v->Obj()) {
        // Other members are ignored. A present "sbom" whose value is null still gives a document,
        // one that holds null, while a missing member leaves the pointer empty.
        if (auto it = obj->find("sbom"); it != obj->end()) out.Sbom = document::NewDocumentUnmarshaler(it->second);
      } else if (!v->IsNull()) {
        r.err = Error::Make<wexby::DeserializationError>(
            Errorf("failed to decode response body with invalid JSON, %w", Errorf("unexpected JSON type %v", zel::internal::serviceframe::JSONTypeName(*v))), snapshot(*body));
        return r;
      }
    }
    // Stored by value as ScanSbomOutput, the exact type that Client::ScanSbom asks any_cast for;
    // with another type the caller would silently get an empty output.
    r.out.Result = out;
    return r;
  });
}

}  // namespace zel::service::quillanscan

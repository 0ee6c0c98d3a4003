#pragma once
// The REST-JSON pieces of an operation on the frame: input validator,
// request writer, reply reader and error dispatcher, built from a few typed
// callbacks per operation, and the service-error shape the clients share.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/format.h"
#include "wexby/encoding/json/decoder.h"
#include "wexby/errors.h"
#include "wexby/middleware/stack.h"
#include "wexby/properties.h"
#include "wexby/transport/http/platform.h"
#include "wexby/validation.h"
#include "zel-sdk-v2/internal/serviceframe/frame.h"

namespace zel::internal::serviceframe {

namespace wj = wexby::encoding::json;
using kestrix::Error;

// ---- service errors ---------------------------------------------------------

// One typed service error: its code is its name, its fault fixed per type.
class ServiceError : public kestrix::ErrorBase, public wexby::APIError {
 public:
  ServiceError(std::string name, wexby::ErrorFault fault) : name_(std::move(name)), fault_(fault) {}
  std::string Message() const override { return ErrorCode() + ": " + ErrorMessage(); }
  std::string ErrorCode() const override { return ErrorCodeOverride ? *ErrorCodeOverride : name_; }
  std::string ErrorMessage() const override { return Message_.value_or(""); }
  wexby::ErrorFault GetErrorFault() const override { return fault_; }
  const std::string& Name() const { return name_; }
  std::optional<std::string> Message_;
  std::optional<std::string> ErrorCodeOverride;

 private:
  std::string name_;
  wexby::ErrorFault fault_;
};

// The auth options of an operation that takes no authentication.
inline AuthOptionOverride NoAuthOnly() {
  return [](const AuthResolverParameters&) { return std::vector<wexby::auth::Option>{{kSchemeNoAuth, {}, {}}}; };
}

// ---- JSON members -----------------------------------------------------------

// The kind of a decoded value as the readers' messages name it.
std::string JSONTypeName(const wj::JSONValue& v);
// A decoded value in its plain rendering.
std::string JSONValueText(const wj::JSONValue& v);

// Member readers: a null value leaves the member as it was.
Error ReadText(const wj::JSONValue& v, const std::string& shape, std::optional<std::string>& into);
Error ReadInt64(const wj::JSONValue& v, const std::string& shape, std::int64_t& into);
// Keeps the low 32 bits, as the wire's 32-bit members do.
Error ReadInt32(const wj::JSONValue& v, const std::string& shape, std::int32_t& into);
Error ReadInt32(const wj::JSONValue& v, const std::string& shape, std::optional<std::int32_t>& into);
// A list of texts; a null element is the empty text.
Error ReadTextList(const wj::JSONValue& v, const std::string& shape, std::optional<std::vector<std::string>>& into);
// The object of a record's value: null gives nullptr, a non-object fails.
kestrix::Result<const wj::JSONObject*> AsObject(const wj::JSONValue& v);
// "message" or "Message".
Error ReadMessage(const wj::JSONObject& obj, const std::string& shape, std::optional<std::string>& into);

// A compact JSON object of present members, keys in the order written.
class ObjectWriter {
 public:
  void Text(const std::string& key, const std::optional<std::string>& v);
  void TextList(const std::string& key, const std::optional<std::vector<std::string>>& v);
  void Raw(const std::string& key, const std::string& json);
  std::string Close() const { return out_ + "}"; }

 private:
  void key(const std::string& k);
  std::string out_ = "{";
};

// ---- operation pieces -------------------------------------------------------

enum class BodyKind {
  None,      // no body, no Content-Type
  Payload,   // one member as the body, "{}" when absent; Content-Type kept when set
  Document,  // the input's members as one object; Content-Type replaced
};

struct ErrorCase {
  std::string Code;
  // Makes the typed error from the decoded body (null: an empty record)
  // into typed; returns a read failure.
  std::function<Error(const wj::JSONValue&, Error& typed)> Read;
};

// An error case whose record is filled by fill from the reply's object.
template <class E>
ErrorCase Case(std::function<Error(const wj::JSONObject&, E&)> fill) {
  return ErrorCase{E().Name(), [fill](const wj::JSONValue& v, Error& typed) -> Error {
                     auto e = std::make_shared<E>();
                     ASSIGN_OR_RETURN(auto obj, AsObject(v));
                     if (obj) RETURN_IF_ERROR(fill(*obj, *e));
                     typed = Error(std::shared_ptr<const kestrix::ErrorBase>(e));
                     return Error();
                   }};
}

// The error of a non-2xx reply: the code from the header or the body,
// matched ignoring case against cases in order, else a generic API error.
Error DispatchError(const wexby::transport::http::Response& resp, const std::vector<ErrorCase>& cases);

namespace detail {
struct RequestSpec {
  std::string Method, Path;
  BodyKind Body = BodyKind::None;
  // Header and query members of the input.
  std::function<void(const std::any&, wexby::transport::http::Header&, wexby::transport::http::Values&)> Bind;
  // The body object; empty for an absent payload.
  std::function<kestrix::Result<std::optional<std::string>>(const std::any&)> Write;
  std::function<bool(const std::any&)> IsInput;
};
std::shared_ptr<wexby::middleware::SerializeMiddleware> serializer(RequestSpec spec);

struct ReplySpec {
  std::function<std::any()> NewOutput;
  std::function<Error(const wj::JSONValue&, std::any&)> Read;  // empty: the body is discarded
  std::vector<ErrorCase> Errors;
};
std::shared_ptr<wexby::middleware::DeserializeMiddleware> deserializer(ReplySpec spec);

std::shared_ptr<wexby::middleware::InitializeMiddleware> validator(std::function<bool(const std::any&)> isInput,
                                                                    std::function<Error(const std::any&)> check);
}  // namespace detail

template <class In>
std::shared_ptr<wexby::middleware::InitializeMiddleware> Validator(std::string context,
                                                                    std::function<void(const In&, wexby::InvalidParamsError&)> check) {
  return detail::validator([](const std::any& a) { return std::any_cast<In>(&a) != nullptr; },
                           [context, check](const std::any& a) -> Error {
                             wexby::InvalidParamsError inv(context);
                             check(*std::any_cast<In>(&a), inv);
                             if (inv.Len() > 0) return Error::Make<wexby::InvalidParamsError>(inv);
                             return Error();
                           });
}

// Adds the missing-member entry for name when the member is absent.
template <class T>
void Required(wexby::InvalidParamsError& inv, const std::optional<T>& member, const std::string& name) {
  if (!member) inv.Add(wexby::NewErrParamRequired(name));
}

template <class In>
std::shared_ptr<wexby::middleware::SerializeMiddleware> Serializer(
    std::string method, std::string path, BodyKind body,
    std::function<void(const In&, wexby::transport::http::Header&, wexby::transport::http::Values&)> bind,
    std::function<kestrix::Result<std::optional<std::string>>(const In&)> write) {
  detail::RequestSpec s;
  s.Method = std::move(method);
  s.Path = std::move(path);
  s.Body = body;
  if (bind) s.Bind = [bind](const std::any& a, auto& h, auto& q) { bind(*std::any_cast<In>(&a), h, q); };
  if (write) s.Write = [write](const std::any& a) { return write(*std::any_cast<In>(&a)); };
  s.IsInput = [](const std::any& a) { return std::any_cast<In>(&a) != nullptr; };
  return detail::serializer(std::move(s));
}

// read empty: a successful reply's body is read to its end and discarded.
template <class Out>
std::shared_ptr<wexby::middleware::DeserializeMiddleware> Deserializer(std::function<Error(const wj::JSONObject&, Out&)> read,
                                                                        std::vector<ErrorCase> errors) {
  detail::ReplySpec s;
  s.NewOutput = [] { return std::any(Out{}); };
  if (read)
    s.Read = [read](const wj::JSONValue& v, std::any& out) -> Error {
      ASSIGN_OR_RETURN(auto obj, AsObject(v));
      if (!obj) return Error();
      return read(*obj, *std::any_cast<Out>(&out));
    };
  s.Errors = std::move(errors);
  return detail::deserializer(std::move(s));
}

// The typed output of a finished call, with the call's metadata set.
template <class Out>
Out TakeOutput(std::any& result, const wexby::middleware::Metadata& md) {
  Out out;
  if (auto p = std::any_cast<Out>(&result)) out = std::move(*p);
  out.ResultMetadata = md;
  return out;
}

// Runs one operation: a null input is an empty one; the output carries the
// call's metadata.
template <class Out, class In>
kestrix::Result<Out> Invoke(const Client& c, const ContextPtr& ctx, const OperationDescriptor& op, const In* input,
                            const std::vector<OptionFunc>& optFns) {
  In in = input ? *input : In{};
  ASSIGN_OR_RETURN(auto r, c.InvokeOperation(ctx, op, in, optFns));
  return TakeOutput<Out>(r.Result, r.Metadata);
}

}  // namespace zel::internal::serviceframe

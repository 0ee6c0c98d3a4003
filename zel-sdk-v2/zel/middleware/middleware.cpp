/*
 * Supplies request and response steps for a client's middleware stack, and typed access to what
 * they record. On the way out, the initialize step puts service names and regions into the
 * context, and the build steps set headers before calling next. On the way back, the deserialize
 * steps call next first and then copy facts from the response into the metadata, where the getters
 * at the end find them. Writer and getter agree by key and by stored type, so both must change
 * together.
 */
#include "zel-sdk-v2/zel/middleware/middleware.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/rand/uuid.h"
#include "wexby/tracing/tracing.h"
#include "wexby/transport/http/request.h"
#include "wexby/transport/http/time.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::middleware {

namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
using kestrix::Error;

namespace {
const char* const kSigningName = "zel-sdk-v2/zel/middleware.signingName";
const char* const kSigningRegion = "zel-sdk-v2/zel/middleware.signingRegion";
const char* const kRegion = "zel-sdk-v2/zel/middleware.region";
const char* const kResponseAt = "zel-sdk-v2/zel/middleware.responseAt";
const char* const kServerTime = "zel-sdk-v2/zel/middleware.serverTime";
const char* const kAttemptSkew = "zel-sdk-v2/zel/middleware.attemptSkew";
const char* const kRequestID = "zel-sdk-v2/zel/middleware.requestID";
const char* const kRawResponse = "zel-sdk-v2/zel/middleware.rawResponse";
// A missing value and an empty one look the same to callers: both give empty text.
std::string text(const ContextPtr& ctx, const char* k) { return wm::GetStackValueAs<std::string>(ctx, k).value_or(""); }
}  // namespace

ContextPtr SetSigningName(const ContextPtr& ctx, const std::string& v) { return wm::WithStackValue(ctx, kSigningName, v); }
std::string GetSigningName(const ContextPtr& ctx) { return text(ctx, kSigningName); }
ContextPtr SetSigningRegion(const ContextPtr& ctx, const std::string& v) { return wm::WithStackValue(ctx, kSigningRegion, v); }
std::string GetSigningRegion(const ContextPtr& ctx) { return text(ctx, kSigningRegion); }
std::string GetRegion(const ContextPtr& ctx) { return text(ctx, kRegion); }

std::shared_ptr<wm::InitializeMiddleware> RegisterServiceMetadata::Middleware() const {
  // Copies the fields into the closure, so the middleware does not depend on this object living
  // on.
  RegisterServiceMetadata m = *this;
  return wm::InitializeMiddlewareFunc("RegisterServiceMetadata", [m](const ContextPtr& ctx0, wm::InitializeInput in, wm::InitializeHandler& next) {
    ContextPtr ctx = ctx0;
    // An empty field is skipped, so a value already in the context is not overwritten.
    if (!m.ServiceID.empty()) ctx = wm::WithServiceID(ctx, m.ServiceID);
    if (!m.SigningName.empty()) ctx = SetSigningName(ctx, m.SigningName);
    if (!m.Region.empty()) ctx = wm::WithStackValue(ctx, kRegion, m.Region);
    if (!m.OperationName.empty()) ctx = wm::WithOperationName(ctx, m.OperationName);
    return next.Handle(ctx, std::move(in));
  });
}

std::shared_ptr<wm::BuildMiddleware> ClientRequestID() {
  return wm::BuildMiddlewareFunc("ClientRequestID", [](const ContextPtr& ctx, wm::BuildInput in, wm::BuildHandler& next) {
    auto req = wh::AsRequest(in.Request);
    // Returning without next.Handle ends the chain here: later steps do not run and the caller
    // gets this error.
    if (!req) return wm::StepResult<wm::BuildOutput>{{}, {}, Error::New("unknown transport type " + wexby::TypeName(in.Request))};
    auto id = wexby::rand::NewUUID(wexby::rand::Reader()).GetUUID();
    if (!id) return wm::StepResult<wm::BuildOutput>{{}, {}, id.error()};
    req->header.Set("Qvx-Sdk-Invocation-Id", *id);
    return next.Handle(ctx, std::move(in));
  });
}

// Keeps ASCII letters, digits and the listed marks, and turns every other byte into a percent sign
// and two hex digits. A space becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9. A percent sign
// becomes %25, so text that is already encoded gets encoded again.
std::string PercentEncodeTraceID(const std::string& s) {
  static const std::string keep = "\"&'+,-:;=[]{}";
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The 0x80 test comes first because isalnum can accept high bytes in some locales.
    if (c < 0x80 && (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos)) out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::shared_ptr<wm::BuildMiddleware> RecursionDetection() {
  return wm::BuildMiddlewareFunc("RecursionDetection", [](const ContextPtr& ctx, wm::BuildInput in, wm::BuildHandler& next) {
    auto req = wh::AsRequest(in.Request);
    if (!req) return wm::StepResult<wm::BuildOutput>{{}, {}, Error::New("unknown request type " + wexby::TypeName(in.Request))};
    const char* fn = std::getenv("ZEL_CORVEL_FUNCTION_NAME");
    const char* trace = std::getenv("_X_QVXN_TRACE_ID");
    // Needs both variables, and a trace header that is already set wins.
    if (fn && trace && req->header.Get("X-Qvxn-Trace-Id").empty()) req->header.Set("X-Qvxn-Trace-Id", PercentEncodeTraceID(trace));
    return next.Handle(ctx, std::move(in));
  });
}

std::shared_ptr<wm::DeserializeMiddleware> RecordResponseTiming() {
  return wm::DeserializeMiddlewareFunc("RecordResponseTiming", [](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    // Taken right after next returns, so the parsing below does not add to it. It is recorded even
    // when there is no response.
    auto at = internal::sdk::Now();
    r.metadata.Set(kResponseAt, at);
    if (auto resp = wh::AsResponse(r.out.RawResponse)) {
      std::string date = resp->header.Get("Date");
      if (!date.empty()) {
        auto t = wh::ParseTime(date);
        if (!t) {
          // A bad Date costs just the server time and the skew; the result itself passes on
          // unchanged.
          wm::GetLogger(ctx)->Log(wexby::logging::Warn, "failed to parse response Date header value, got %v", t.error().Message());
        } else {
          auto server = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t);
          r.metadata.Set(kServerTime, server);
          // Positive when the server clock is ahead: a Date of 12:00:05 received at 12:00:02 gives
          // 3 s. Date carries whole seconds, so the skew is no more exact than that.
          r.metadata.Set(kAttemptSkew, std::chrono::duration_cast<std::chrono::nanoseconds>(server - at));
        }
      }
    }
    return r;
  });
}

std::shared_ptr<wm::DeserializeMiddleware> RequestIDRetriever() {
  return wm::DeserializeMiddlewareFunc("RequestIDRetriever", [](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    if (auto resp = wh::AsResponse(r.out.RawResponse)) {
      std::string id;
      // Listed by preference: the second name is tried just when the first gives no non-empty
      // value. Case is ignored in the comparison, as the map may hold another spelling.
      for (const char* h : {"X-Qvxn-Requestid", "X-Qvx-RequestId"}) {
        for (const auto& [k, v] : resp->header.map())
          if (strcasecmp(k.c_str(), h) == 0 && !v.empty() && !v[0].empty()) {
            id = v[0];
            break;
          }
        if (!id.empty()) break;
      }
      if (!id.empty()) {
        r.metadata.Set(kRequestID, id);
        wexby::tracing::GetSpan(ctx).first->SetProperty("zel.request_id", id);
      }
    }
    return r;
  });
}

std::shared_ptr<wm::DeserializeMiddleware> AddRawResponse() {
  return wm::DeserializeMiddlewareFunc("AddRawResponseToMetadata", [](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    // Set without looking at the outcome, so the response of a failed call can be read too.
    r.metadata.Set(kRawResponse, r.out.RawResponse);
    return r;
  });
}

// Empty when no valid Date came back, which is not the same as a skew of zero.
std::optional<std::chrono::nanoseconds> GetAttemptSkew(const wm::Metadata& md) {
  if (auto p = md.GetAs<std::chrono::nanoseconds>(kAttemptSkew)) return *p;
  return std::nullopt;
}
std::optional<std::chrono::system_clock::time_point> GetServerTime(const wm::Metadata& md) {
  if (auto p = md.GetAs<std::chrono::system_clock::time_point>(kServerTime)) return *p;
  return std::nullopt;
}
std::optional<std::chrono::system_clock::time_point> GetResponseAt(const wm::Metadata& md) {
  if (auto p = md.GetAs<std::chrono::system_clock::time_point>(kResponseAt)) return *p;
  return std::nullopt;
}
std::string GetRequestIDMetadata(const wm::Metadata& md) {
  auto p = md.GetAs<std::string>(kRequestID);
  return p ? *p : "";
}
// Writes the key RequestIDRetriever uses, so the later of the two writes is the one read back.
void SetRequestIDMetadata(wm::Metadata& md, const std::string& id) { md.Set(kRequestID, id); }
std::any GetRawResponse(const wm::Metadata& md) { return md.Get(kRawResponse); }

}  // namespace zel::middleware

/*
 * Declares factories that hand out shared middlewares for the initialize, build and deserialize
 * steps, plus accessors for the facts of a call. Signing name and regions travel in the context,
 * while facts about the reply sit in the result Metadata. A context setter returns a ContextPtr
 * that the caller has to pass on, whereas the metadata setter works on the object it is given.
 */
#pragma once
// The SDK's own request middlewares and the call facts they share.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "wexby/middleware/stack.h"

namespace zel::middleware {

using wexby::middleware::ContextPtr;

struct RegisterServiceMetadata {
  std::string ServiceID, SigningName, Region, OperationName;
  std::shared_ptr<wexby::middleware::InitializeMiddleware> Middleware() const;
};

std::shared_ptr<wexby::middleware::BuildMiddleware> ClientRequestID();
std::shared_ptr<wexby::middleware::BuildMiddleware> RecursionDetection();
std::shared_ptr<wexby::middleware::DeserializeMiddleware> RecordResponseTiming();
std::shared_ptr<wexby::middleware::DeserializeMiddleware> RequestIDRetriever();
std::shared_ptr<wexby::middleware::DeserializeMiddleware> AddRawResponse();

ContextPtr SetSigningName(const ContextPtr& ctx, const std::string& v);
std::string GetSigningName(const ContextPtr& ctx);
ContextPtr SetSigningRegion(const ContextPtr& ctx, const std::string& v);
std::string GetSigningRegion(const ContextPtr& ctx);
std::string GetRegion(const ContextPtr& ctx);

// Result metadata.
std::optional<std::chrono::nanoseconds> GetAttemptSkew(const wexby::middleware::Metadata& md);
// The optional keeps "not recorded" apart from a real time, which a bare time point could not do.
std::optional<std::chrono::system_clock::time_point> GetServerTime(const wexby::middleware::Metadata& md);
std::optional<std::chrono::system_clock::time_point> GetResponseAt(const wexby::middleware::Metadata& md);
std::string GetRequestIDMetadata(const wexby::middleware::Metadata& md);
void SetRequestIDMetadata(wexby::middleware::Metadata& md, const std::string& id);
// The type is erased here, so the caller must any_cast to exactly the type that was stored.
std::any GetRawResponse(const wexby::middleware::Metadata& md);

// The trace id form: bytes outside the kept set as %XX.
std::string PercentEncodeTraceID(const std::string& s);

}  // namespace zel::middleware

/*
 * Collects connection settings and sends requests through one curl client built from them. The
 * With... methods return new objects and leave the original alone, so settings are chosen before
 * the first Do. ResponseError adds a request id to the general response error, and the deserialize
 * step declared last is what creates it.
 */
#pragma once
// The SDK's default HTTP client and the response error that carries the
// service's request id.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wexby/middleware/stack.h"
#include "wexby/transport/http/curl_client.h"
#include "wexby/transport/http/request.h"

namespace zel::transport::http {

namespace wh = wexby::transport::http;

// The units differ: Timeout is in milliseconds and KeepAlive in seconds, matching the transport
// fields they are copied to.
struct Dialer {
  std::chrono::milliseconds Timeout{30000};
  std::chrono::seconds KeepAlive{30};
};

// Settings are copied on every With...; the client is built on first use.
class BuildableClient : public wh::ClientDo {
 public:
  BuildableClient() = default;
  wh::DoResult Do(const wh::RawRequestPtr& req) override;
  std::shared_ptr<wh::ClientDo> Freeze() const;
  std::shared_ptr<BuildableClient> WithTransportOptions(const std::vector<std::function<void(wh::CurlClientOptions&)>>& opts) const;
  std::shared_ptr<BuildableClient> WithDialerOptions(const std::vector<std::function<void(Dialer&)>>& opts) const;
  std::shared_ptr<BuildableClient> WithTimeout(std::chrono::milliseconds d) const;
  wh::CurlClientOptions GetTransport() const;
  Dialer GetDialer() const;
  std::chrono::milliseconds GetTimeout() const { return timeout_; }

 private:
  std::shared_ptr<BuildableClient> copy() const;
  // Empty means the defaults apply; copy() fills in both this and dialer_.
  std::optional<wh::CurlClientOptions> transport_;
  std::optional<Dialer> dialer_;
  // Zero sets no limit beyond the request's own context.
  std::chrono::milliseconds timeout_{0};
  // A once_flag cannot be copied, so neither can this class, and copy() has to build a new object
  // field by field.
  std::once_flag once_;
  // Null until the first Do.
  std::shared_ptr<wh::ClientDo> client_;
};

std::shared_ptr<BuildableClient> NewBuildableClient();
// The default transport settings.
wh::CurlClientOptions DefaultTransport();

// Deriving from the general type lets code that looks for wh::ResponseError find this one too.
class ResponseError : public wh::ResponseError {
 public:
  ResponseError(wh::ResponsePtr resp, kestrix::Error err, std::string requestID)
      : wh::ResponseError(std::move(resp), std::move(err)), RequestID(std::move(requestID)) {}
  std::string Message() const override;
  const std::string& ServiceRequestID() const { return RequestID; }
  std::string RequestID;
};

// "ResponseErrorWrapper" (deserialize step).
std::shared_ptr<wexby::middleware::DeserializeMiddleware> ResponseErrorWrapper();

}  // namespace zel::transport::http

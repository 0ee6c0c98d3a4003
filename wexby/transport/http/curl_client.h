#pragma once
// The HTTP client over libcurl. libcurl never follows redirects itself:
// this client runs its own redirect loop with its own checks.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wexby/transport/http/platform.h"

namespace wexby::transport::http {

// A network failure with its cause kept apart for the retry rules.
class NetError : public kestrix::ErrorBase {
 public:
  enum class Kind { NameNotFound, Timeout, ConnectionRefused, ConnectionReset, TLS, Other };
  NetError(Kind k, std::string text) : kind(k), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  bool Timeout() const { return kind == Kind::Timeout; }
  // A name that does not resolve.
  bool IsNotFound() const { return kind == Kind::NameNotFound; }
  Kind kind;

 private:
  std::string text_;
};

// Op "Get" and the URL in front of the network error, as a caller sees it.
class URLError : public kestrix::ErrorBase {
 public:
  URLError(std::string op, std::string url, Error err) : Op(std::move(op)), URL(std::move(url)), Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  bool Timeout() const;
  std::string Op, URL;
  Error Err;
};

struct CurlClientOptions {
  long ConnectTimeoutMs = 30000;
  long TLSHandshakeTimeoutMs = 10000;
  long IdleTimeoutMs = 90000;
  long MaxConnectionsPerHost = 2048;
  long MaxIdleConnections = 100;
  // Seconds of idle time before keep-alive probes.
  long KeepAliveSec = 30;
  bool UseEnvironmentProxy = true;
  int MaxRedirects = 10;
  // Follow only 307 and 308; 301, 302 and 303 come back to the caller as they are.
  bool FollowOnlyMethodPreserving = false;
  // Called before a redirect is followed with the next request and those
  // sent so far; an error stops the loop and is returned.
  std::function<Error(RawRequest& next, const std::vector<RawRequestPtr>& via)> CheckRedirect;
  // PEM certificates of the only authorities trusted for TLS; absent: the
  // system's trusted roots.
  std::optional<std::string> RootCAsPEM;
  // Longest wait from the start of a request until its response headers
  // arrive; 0: no limit of its own.
  long ResponseHeaderTimeoutMs = 0;
};

class CurlClient : public ClientDo {
 public:
  explicit CurlClient(CurlClientOptions opts = {});
  ~CurlClient() override;
  DoResult Do(const RawRequestPtr& req) override;
  const CurlClientOptions& Options() const { return opts_; }

 private:
  DoResult sendOnce(RawRequest& req);
  void* takeHandle();
  void giveBack(void* h);

  CurlClientOptions opts_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

// Removes the headers that must not follow a request to another host.
void StripCredentialHeaders(Header& h);

}  // namespace wexby::transport::http

#pragma once
// The HTTP client over libcurl. libcurl never follows redirects itself:
// this client runs its own redirect loop with its own checks.
#include <cstdint>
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
  // TLSVerification: the peer's certificate was refused; retrying cannot heal
  // it. NoAnswer: the peer took the request and no answer began in time.
  // TooLarge: the answer passed the client's body cap; reading stopped.
  enum class Kind { NameNotFound, Timeout, ConnectionRefused, ConnectionReset, TLS, TLSVerification, NoAnswer, TooLarge, Other };
  NetError(Kind k, std::string text) : kind(k), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  bool Timeout() const { return kind == Kind::Timeout || kind == Kind::NoAnswer; }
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

// The bounds every client gets unless it sets its own: an answer that does
// not begin, or stops, for a minute ends the request, and no answer holds
// more than 16 MiB.
inline constexpr long kDefaultAnswerIdleMs = 60000;
inline constexpr std::int64_t kDefaultMaxBodyBytes = std::int64_t{16} << 20;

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
  // A redirect to another host, port or scheme is never followed: it comes
  // back to the caller as the answer, so no request (and no credential in
  // its headers) reaches another host.
  bool FollowOnlyMethodPreserving = false;
  // Called before a redirect is followed with the next request and those
  // sent so far; an error stops the loop and is returned. ErrUseLastResponse()
  // stops it too, and the redirect response is returned as the answer.
  std::function<Error(RawRequest& next, const std::vector<RawRequestPtr>& via)> CheckRedirect;
  // PEM certificates of the only authorities trusted for TLS; absent: the
  // system's trusted roots.
  std::optional<std::string> RootCAsPEM;
  // Longest wait from the start of a request until its response headers
  // arrive; 0: no limit of its own.
  long ResponseHeaderTimeoutMs = kDefaultAnswerIdleMs;
  // Longest pause between bytes of an answer once it began; an answer that
  // keeps coming may take as long as it takes. 0: no limit of its own.
  long BodyIdleTimeoutMs = kDefaultAnswerIdleMs;
  // Most bytes of one answer's body held; reading stops past it. 0: none.
  std::int64_t MaxBodyBytes = kDefaultMaxBodyBytes;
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

// Answered by a redirect check: do not follow, hand the redirect back.
const kestrix::Error& ErrUseLastResponse();

// A redirect check that follows only redirects to the same host (and port)
// and scheme; the client itself holds to this whatever check it is given.
std::function<Error(RawRequest& next, const std::vector<RawRequestPtr>& via)> SameHostRedirectsOnly();

// Header names or values that would break the request's framing (CR, LF or
// NUL; a name also no blank or colon): the request is refused unsent.
class InvalidHeaderError : public kestrix::ErrorBase {
 public:
  InvalidHeaderError(std::string name, bool inName) : Name(std::move(name)), InName(inName) {}
  std::string Message() const override;
  std::string Name;
  bool InName;
};
Error ValidateHeaderFields(const RawRequest& req);

// Removes the headers that must not follow a request to another host, their
// names compared without regard to letter case.
void StripCredentialHeaders(Header& h);

}  // namespace wexby::transport::http

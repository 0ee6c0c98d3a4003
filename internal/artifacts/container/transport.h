#pragma once
// HTTP requests of the registry and engine clients, on libcurl: the answer's
// body is read as a stream, a request that connects too slowly or stops
// sending data fails, and redirects are followed here so that credentials
// never leave the origin they were meant for.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::artifacts::container {

struct HTTPTimeouts {
  std::chrono::milliseconds connect{30000};
  // The longest wait for the next bytes of an answer.
  std::chrono::milliseconds stall{60000};
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The Authorization value; sent only to the request's own origin, and over
  // plain HTTP only to a loopback host.
  std::string authorization;
  std::string body;
  // Connect through this Unix socket instead of the URL's host.
  std::string unixSocket;
  // TLS client material (the engine's); empty for the system defaults.
  std::string caFile, certFile, keyFile;
  int maxRedirects = 10;
};

class HTTPResponse {
 public:
  virtual ~HTTPResponse() = default;
  long status = 0;
  std::string reason;
  // Header names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header, "" when absent.
  std::string Header(const std::string& lowerName) const;
  std::vector<std::string> Headers(const std::string& lowerName) const;
  // Reads up to n bytes of the body; 0 at its end.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  // The whole body; more than limit bytes is an error.
  Result<std::string> ReadAll(std::size_t limit);
};

// Sends the request and returns once the answer's headers are in.
Result<std::unique_ptr<HTTPResponse>> SendHTTP(const HTTPRequest& req, const HTTPTimeouts& timeouts);

// True for localhost, 127.0.0.0/8 and ::1 (host without port or brackets).
bool IsLoopbackHost(const std::string& host);

// Scheme, host (without brackets) and port of a URL; port "" when absent.
struct URLParts {
  std::string scheme, host, port;
};
Result<URLParts> ParseURL(const std::string& url);

// Percent-encoding of a query value.
std::string QueryEscape(const std::string& s);

}  // namespace kestrix::artifacts::container

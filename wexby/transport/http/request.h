#pragma once
// The request of one call while the stack assembles it, and its response.
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "wexby/errors.h"
#include "wexby/properties.h"
#include "wexby/transport/http/platform.h"

namespace wexby::transport::http {

class Request;
using RequestPtr = std::shared_ptr<Request>;

class Request : public RawRequest {
 public:
  Request() { ContentLength = -1; }
  RequestPtr Clone() const;
  bool IsHTTPS() const;
  io::ReaderPtr GetStream() const { return stream_; }
  bool IsStreamSeekable() const { return isStreamSeekable_; }
  // A clone carrying the new stream.
  kestrix::Result<RequestPtr> SetStream(io::ReaderPtr reader) const;
  struct Length {
    std::int64_t n = 0;
    bool known = false;
  };
  kestrix::Result<Length> StreamLength() const;
  Error RewindStream() const;
  // The request to send, bound to ctx; this record is left as it was.
  RawRequestPtr Build(const ContextPtr& ctx) const;

 private:
  io::ReaderPtr stream_;
  bool isStreamSeekable_ = false;
  std::int64_t streamStartPos_ = 0;
};

// The serialize step's request factory.
std::any NewStackRequest();
// Copy of the stack's request for one attempt.
std::any RequestCloner(const std::any& req);
// The Request held by a stack value, or null.
RequestPtr AsRequest(const std::any& v);

class Response : public RawResponse {
 public:
  Response() = default;
  explicit Response(const RawResponse& r) : RawResponse(r) {}
};
using ResponsePtr = std::shared_ptr<Response>;
ResponsePtr AsResponse(const std::any& v);

class ResponseError : public kestrix::ErrorBase {
 public:
  ResponseError(ResponsePtr resp, Error err) : Response(std::move(resp)), Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  int HTTPStatusCode() const { return Response ? Response->StatusCode : 0; }
  ResponsePtr HTTPResponse() const { return Response; }
  ResponsePtr Response;
  Error Err;
};

std::string JoinPath(std::string a, std::string b);
std::string JoinRawQuery(std::string a, std::string b);

Error ValidateEndpointHost(const std::string& host);
bool ValidPortNumber(const std::string& port);
bool ValidHostLabel(const std::string& label);

// Signing properties carried by auth options.
void SetSigV4SigningName(Properties& p, const std::string& name);
std::optional<std::string> GetSigV4SigningName(const Properties& p);
void SetSigV4SigningRegion(Properties& p, const std::string& region);
std::optional<std::string> GetSigV4SigningRegion(const Properties& p);
void SetSigV4ASigningName(Properties& p, const std::string& name);
std::optional<std::string> GetSigV4ASigningName(const Properties& p);
void SetSigV4ASigningRegions(Properties& p, const std::vector<std::string>& regions);
std::optional<std::vector<std::string>> GetSigV4ASigningRegions(const Properties& p);
bool GetDisableDoubleEncoding(const Properties& p);
void SetDisableDoubleEncoding(Properties& p, bool v);

// Per-call values.
ContextPtr SetHostnameImmutable(const ContextPtr& ctx, bool v);
bool GetHostnameImmutable(const ContextPtr& ctx);
ContextPtr SetIsContentTypeDefaultValue(const ContextPtr& ctx, bool v);

}  // namespace wexby::transport::http

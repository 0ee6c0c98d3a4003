/*
 * Declares the types that carry one credentials request: the options, the token going in, the
 * credential fields coming out and the error for a non-2xx answer. A Client keeps its options for
 * life, and each call may adjust a private copy through OptionFunc. Create it through New, which
 * supplies the default HTTP client and retryer; the constructor stores the options as given.
 */
#pragma once
// The one-operation client of a local credentials endpoint.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wexby/errors.h"
#include "wexby/middleware/stack.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::credentials::endpointcreds::internal::client {

using kestrix::ContextPtr;
using kestrix::Error;

// Longest wait for the start of an answer when the caller gives no deadline.
inline constexpr long kResponseHeaderTimeoutMs = 60000;

struct Options {
  std::string Endpoint;
  std::shared_ptr<zel::HTTPClient> HTTPClient;
  zel::RetryerPtr Retryer;
  std::vector<wexby::middleware::StackOption> APIOptions;
};
using OptionFunc = std::function<void(Options&)>;

struct GetCredentialsInput {
  // Used as the complete Authorization header value, so any scheme prefix must be part of it.
  std::string AuthorizationToken;
};
struct GetCredentialsOutput {
  // Empty when the document names no expiry.
  std::optional<std::chrono::system_clock::time_point> Expiration;
  std::string AccessKeyID, SecretAccessKey, Token, AccountID;
};

// The endpoint's error answer; its status decides retries.
class EndpointError : public wexby::transport::http::ResponseError, public wexby::APIError {
 public:
  EndpointError(std::string code, std::string message, int status, wexby::transport::http::ResponsePtr resp)
      : wexby::transport::http::ResponseError(std::move(resp), Error()), Code(std::move(code)), Message_(std::move(message)), Status(status) {}
  // The separator is there even without a code: "NotFound" and "gone" give "NotFound: gone", while
  // an empty code gives ": gone".
  std::string Message() const override { return Code + ": " + Message_; }
  std::string ErrorCode() const override { return Code; }
  std::string ErrorMessage() const override { return Message_; }
  // Everything below 500 counts as the client's fault, so 404 and also 302 give Client, and 503
  // gives Server.
  wexby::ErrorFault GetErrorFault() const override { return Status < 500 ? wexby::ErrorFault::Client : wexby::ErrorFault::Server; }
  int HTTPStatusCode() const { return Status; }
  std::string Code, Message_;
  int Status;
};

class Client {
 public:
  explicit Client(Options o) : options_(std::move(o)) {}
  kestrix::Result<GetCredentialsOutput> GetCredentials(const ContextPtr& ctx, const GetCredentialsInput& in,
                                                       const std::vector<OptionFunc>& opts = {});

 private:
  Options options_;
};

std::shared_ptr<Client> New(Options o, const std::vector<OptionFunc>& opts = {});

}  // namespace zel::credentials::endpointcreds::internal::client

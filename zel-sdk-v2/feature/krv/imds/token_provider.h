#pragma once
// The session token of one metadata client: fetched with a PUT, cached
// until it expires, sent with every GET, and given up for token-less calls
// when the service refuses tokens.
#include <atomic>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>

#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/feature/krv/imds/imds.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::feature::krv::imds {

inline constexpr const char* kTokenTTLHeader = "X-Zel-Krv-Metadata-Token-Ttl-Seconds";
inline constexpr const char* kTokenHeader = "X-Zel-Krv-Metadata-Token";

// Tells the finalize handler to go on without a token.
class bypassTokenRetrievalError : public kestrix::ErrorBase {
 public:
  explicit bypassTokenRetrievalError(Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "bypass token retrieval, " + Err.Message(); }
  Error Unwrap() const override { return Err; }
  Error Err;
};

// Carries a retry verdict; the inner error is not reachable through it.
class retryableError : public kestrix::ErrorBase, public zel::retry::RetryableErrorIface {
 public:
  retryableError(Error e, bool r) : Err(std::move(e)), isRetryable(r) {}
  std::string Message() const override { return Err.Message(); }
  bool RetryableError() const override { return isRetryable; }
  Error Err;
  bool isRetryable;
};

class tokenProvider {
 public:
  tokenProvider(Client* client, std::chrono::seconds ttl) : client_(client), tokenTTL_(ttl) {}

  std::shared_ptr<wexby::middleware::FinalizeMiddleware> Finalize();
  std::shared_ptr<wexby::middleware::DeserializeMiddleware> Deserialize();

  bool enabled() const { return disabled_.load() == 0; }

 private:
  struct apiToken {
    std::string token;
    std::chrono::system_clock::time_point expires;
    bool Expired() const;
  };
  bool fallbackEnabled() const;
  void disable() { disabled_.store(1); }
  void enable();
  kestrix::Result<std::string> getToken(const ContextPtr& ctx);
  kestrix::Result<std::string> updateToken(const ContextPtr& ctx);

  Client* client_;
  std::chrono::seconds tokenTTL_;
  std::shared_mutex mu_;
  std::optional<apiToken> token_;
  std::atomic<std::uint32_t> disabled_{0};
};

}  // namespace zel::feature::krv::imds

/*
 * Declares a thread-safe token bucket, the limiter interface over it and the errors a refused
 * request can carry. A caller asks GetToken for a cost and gets either a Release or an error
 * saying why not. Tokens come back through that Release or through AddTokens, and both end in the
 * same capped refund. No time-based refill exists, so an empty bucket stays empty until one of
 * them is called.
 */
#pragma once
// The retry quota: whole tokens a retry must take and successes give back.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/common/context.h"
#include "internal/common/result.h"

namespace zel::ratelimit {

class TokenBucket {
 public:
  // Starts full.
  explicit TokenBucket(std::uint64_t n) : remaining_(n), max_(n) {}
  std::pair<std::uint64_t, bool> Retrieve(std::uint64_t amount);
  void Refund(std::uint64_t amount);
  std::uint64_t Capacity() const;
  std::uint64_t Remaining() const;
  std::uint64_t Resize(std::uint64_t size);

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  // remaining_ does not exceed max_; Retrieve, Refund and Resize each preserve this under the
  // lock. min_ is the floor that Resize applies to max_.
  std::uint64_t remaining_, max_, min_ = 1;
};

class QuotaExceededError : public kestrix::ErrorBase {
 public:
  // Takes the tokens left first and the cost asked for second, both as seen when the request was
  // refused.
  QuotaExceededError(std::uint64_t a, std::uint64_t r) : Available(a), Requested(r) {}
  std::string Message() const override;
  std::uint64_t Available, Requested;
};

class CanceledError : public kestrix::ErrorBase {
 public:
  explicit CanceledError(kestrix::Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "canceled, " + Err.Message(); }
  // Exposes the context's own error, so callers can look for the cause beneath this one.
  kestrix::Error Unwrap() const override { return Err; }
  bool Canceled() const { return true; }
  kestrix::Error Err;
};

using Release = std::function<kestrix::Error()>;

// The quota as the retryer sees it.
class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  virtual kestrix::Error AddTokens(std::uint64_t n) = 0;
  virtual kestrix::Result<Release> GetToken(const kestrix::ContextPtr& ctx, std::uint64_t cost) = 0;
};
using RateLimiterPtr = std::shared_ptr<RateLimiter>;

class TokenRateLimit : public RateLimiter {
 public:
  explicit TokenRateLimit(std::uint64_t n) : bucket_(std::make_shared<TokenBucket>(n)) {}
  kestrix::Error AddTokens(std::uint64_t n) override {
    bucket_->Refund(n);
    return kestrix::Error();
  }
  kestrix::Result<Release> GetToken(const kestrix::ContextPtr& ctx, std::uint64_t cost) override;
  std::uint64_t Remaining() const { return bucket_->Remaining(); }

 private:
  // Shared with the releases handed out, which may outlive the limiter.
  std::shared_ptr<TokenBucket> bucket_;
};

inline std::shared_ptr<TokenRateLimit> NewTokenRateLimit(std::uint64_t n) { return std::make_shared<TokenRateLimit>(n); }

}  // namespace zel::ratelimit

#pragma once
// Bearer tokens and a cache in front of their provider that refreshes
// shortly before expiry, normally in the background. The cache owns its
// background tasks: destroying it waits for them.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/internal/sync/singleflight/atomic_cell.h"
#include "wexby/internal/sync/singleflight/singleflight.h"

namespace wexby::auth::bearer {

using Clock = std::chrono::system_clock;
using kestrix::ContextPtr;

struct Token {
  std::string Value;
  bool CanExpire = false;
  Clock::time_point Expires;
  bool Expired(Clock::time_point now) const { return CanExpire && now >= Expires; }
};

class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual kestrix::Result<Token> RetrieveBearerToken(const ContextPtr& ctx) = 0;
};
using TokenProviderPtr = std::shared_ptr<TokenProvider>;

struct TokenCacheOptions {
  Clock::duration RefreshBeforeExpires{0};
  Clock::duration RetrieveBearerTokenTimeout{0};
  Clock::duration AsyncRefreshMinimumDelay{0};
  bool DisableAsyncRefresh = false;
};
using TokenCacheOption = std::function<void(TokenCacheOptions&)>;

// The current time; replaceable by tests.
std::function<Clock::time_point()>& NowFunc();

class TokenCache : public TokenProvider {
 public:
  TokenCache(TokenProviderPtr provider, TokenCacheOptions opts) : options_(opts), provider_(std::move(provider)) {}
  ~TokenCache() override;
  kestrix::Result<Token> RetrieveBearerToken(const ContextPtr& ctx) override;
  const TokenCacheOptions& Options() const { return options_; }

 private:
  kestrix::Result<Token> refreshBearerToken(const ContextPtr& ctx);
  kestrix::Result<Token> singleRetrieve(const ContextPtr& ctx);
  void tryAsyncRefresh(const ContextPtr& ctx);

  TokenCacheOptions options_;
  TokenProviderPtr provider_;
  singleflight::AtomicCell<Token> cachedToken_;
  std::atomic<Clock::rep> lastRefreshAttemptTime_{0};
  // Declared last: destroyed first, so background tasks end before the rest.
  singleflight::Group sfGroup_;
};

std::shared_ptr<TokenCache> NewTokenCache(TokenProviderPtr provider, const std::vector<TokenCacheOption>& opts = {});

}  // namespace wexby::auth::bearer

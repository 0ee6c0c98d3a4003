/*
 * Serves a stored bearer token while it is usable and fetches one when it is missing, empty or
 * expired. A token inside the refresh window is still returned while a background task replaces
 * it; with async refresh disabled the caller waits for the new one instead. Both ways go through
 * refreshBearerToken, where sfGroup_ lets concurrent callers share one provider call.
 * singleRetrieve stores a token only on success, so a failed refresh leaves the old one in place.
 */
#include "wexby/auth/bearer/token_cache.h"

#include "internal/common/format.h"
#include "wexby/context/context.h"

namespace wexby::auth::bearer {

std::function<Clock::time_point()>& NowFunc() {
  static std::function<Clock::time_point()> f = [] { return Clock::now(); };
  return f;
}

namespace {
Clock::time_point now() { return NowFunc()(); }
}  // namespace

std::shared_ptr<TokenCache> NewTokenCache(TokenProviderPtr provider, const std::vector<TokenCacheOption>& opts) {
  TokenCacheOptions o;
  for (const auto& f : opts) f(o);
  return std::make_shared<TokenCache>(std::move(provider), o);
}

TokenCache::~TokenCache() = default;

kestrix::Result<Token> TokenCache::RetrieveBearerToken(const ContextPtr& ctx) {
  auto tok = cachedToken_.load();
  if (tok && !tok->Value.empty() && !tok->Expired(now())) {
    // With RefreshBeforeExpires at 5 min, a token that expires at 12:03 is due for refresh from
    // 11:58 on.
    if (tok->Expired(now() + options_.RefreshBeforeExpires)) {
      if (options_.DisableAsyncRefresh) return refreshBearerToken(ctx);
      tryAsyncRefresh(ctx);
    }
    return *tok;
  }
  return refreshBearerToken(ctx);
}

kestrix::Result<Token> TokenCache::singleRetrieve(const ContextPtr& ctx) {
  auto r = provider_->RetrieveBearerToken(ctx);
  if (!r) return kestrix::Errorf("failed to retrieve bearer token, %w", r.error());
  cachedToken_.store(std::make_shared<const Token>(*r));
  return *r;
}

kestrix::Result<Token> TokenCache::refreshBearerToken(const ContextPtr& ctx) {
  auto ch = sfGroup_.DoChan("refresh-token", [this, ctx]() -> std::pair<std::any, kestrix::Error> {
    // The result is shared, so the cancellation of one caller must not end the retrieval for the
    // others; a nonzero timeout still bounds it.
    ContextPtr c = wexby::context::WithSuppressCancel(ctx);
    kestrix::CancelFunc cancel;
    if (options_.RetrieveBearerTokenTimeout.count() != 0) {
      auto p = kestrix::Context::WithTimeout(c, options_.RetrieveBearerTokenTimeout);
      c = p.first;
      cancel = p.second;
    }
    auto r = singleRetrieve(c);
    if (cancel) cancel();
    if (!r) return {std::any(), r.error()};
    return {std::any(*r), kestrix::Error()};
  });
  auto res = ch->Receive(ctx);
  if (!res) return kestrix::Errorf("retrieve bearer token canceled, %w", ctx->Err());
  if (res->Err) return res->Err;
  return std::any_cast<Token>(res->Val);
}

void TokenCache::tryAsyncRefresh(const ContextPtr& ctx) {
  auto delay = options_.AsyncRefreshMinimumDelay;
  if (delay.count() != 0) {
    Clock::time_point last{Clock::duration(lastRefreshAttemptTime_.load())};
    if (now() < last + delay) return;
  }
  // This task waits for "refresh-token", so it needs a key of its own; under the same key it would
  // wait for itself.
  sfGroup_.DoChan("async-refresh", [this, ctx, delay]() -> std::pair<std::any, kestrix::Error> {
    auto r = refreshBearerToken(ctx);
    // Success stores 0, which lifts the hold; after a failure at 12:00 with a delay of 1 min, no
    // new attempt starts before 12:01.
    if (delay.count() != 0) lastRefreshAttemptTime_.store(r.ok() ? 0 : now().time_since_epoch().count());
    return {std::any(), r.ok() ? kestrix::Error() : r.error()};
  });
}

}  // namespace wexby::auth::bearer

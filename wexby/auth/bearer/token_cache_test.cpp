/*
 * Checks when the token cache calls its provider and what callers get meanwhile, using a fake
 * provider that numbers its tokens. The number in a value such as "tok2" tells which provider call
 * produced it, and the call counter shows whether requests were shared or held off. Several tests
 * rely on real sleeps, so their delays must keep their relative sizes: a shorter wait could look
 * at the result before the background work is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "wexby/auth/bearer/token_cache.h"

using namespace wexby::auth::bearer;
using namespace std::chrono_literals;
using kestrix::Context;

namespace {
// The lifetime, delay and failure flag can be changed between calls, which lets one test move from
// a good provider to a slow or failing one.
struct Provider : TokenProvider {
  std::atomic<int> calls{0};
  Clock::duration lifetime = 1h;
  bool canExpire = true;
  std::string value = "tok";
  std::atomic<int> delayMs{0};
  std::atomic<bool> fail{false};
  kestrix::Result<Token> RetrieveBearerToken(const kestrix::ContextPtr&) override {
    // Counted before the failure check, so failed attempts show up in the counter too.
    calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    if (fail) return kestrix::Error::New("down");
    return Token{value + std::to_string(calls.load()), canExpire, Clock::now() + lifetime};
  }
};
}  // namespace

TEST(TokenCache, NeverExpiringTokenIsKept) {
  auto p = std::make_shared<Provider>();
  p->canExpire = false;
  auto c = NewTokenCache(p, {[](TokenCacheOptions& o) { o.RefreshBeforeExpires = 5min; }});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->RetrieveBearerToken(Context::Background())->Value, "tok1");
  EXPECT_EQ(p->calls, 1);
}

TEST(TokenCache, RefreshWindowRefreshesInBackgroundOnce) {
  auto p = std::make_shared<Provider>();
  p->lifetime = 3min;
  auto c = NewTokenCache(p, {[](TokenCacheOptions& o) { o.RefreshBeforeExpires = 5min; }});
  // Fills the cache with a token of 3 min, which lies inside the 5 min window from the start, so
  // the next call already triggers a refresh.
  ASSERT_TRUE(c->RetrieveBearerToken(Context::Background()).ok());
  // The refreshed token lies outside the window, so it starts no refresh of its own.
  p->lifetime = 1h;
  // Keeps the refresh in flight for a second, so that the ten threads meet it while it runs and
  // still read the old token.
  p->delayMs = 1000;
  std::vector<std::thread> ts;
  std::atomic<int> gotOld{0};
  for (int i = 0; i < 10; ++i)
    ts.emplace_back([&] {
      if (c->RetrieveBearerToken(Context::Background())->Value == "tok1") gotOld++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(gotOld, 10);  // nobody waits for the refresh
  c.reset();  // waits for the background refresh
  // One call filled the cache and one refresh served all ten threads.
  EXPECT_EQ(p->calls, 2);
}

TEST(TokenCache, SynchronousRefreshWhenAsyncDisabled) {
  auto p = std::make_shared<Provider>();
  p->lifetime = 3min;
  auto c = NewTokenCache(p, {[](TokenCacheOptions& o) {
    o.RefreshBeforeExpires = 5min;
    o.DisableAsyncRefresh = true;
  }});
  (void)c->RetrieveBearerToken(Context::Background());
  // "tok1" is still valid but inside the window, so this caller waits and gets the second token.
  EXPECT_EQ(c->RetrieveBearerToken(Context::Background())->Value, "tok2");
  p->fail = true;
  auto r = c->RetrieveBearerToken(Context::Background());
  // The synchronous path returns the refresh error, although "tok2" has not expired yet.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to retrieve bearer token, down");
}

TEST(TokenCache, EmptyOrExpiredTokenRetrievesSynchronously) {
  auto p = std::make_shared<Provider>();
  p->value = "";
  // Expires is then the moment of creation, so the cached token has expired by the next call.
  p->lifetime = 0s;
  auto c = NewTokenCache(p);
  (void)c->RetrieveBearerToken(Context::Background());
  (void)c->RetrieveBearerToken(Context::Background());
  EXPECT_EQ(p->calls, 2);
  Token t{"x", true, Clock::now()};
  // Expiry includes its own instant: a token counts as expired when now equals Expires.
  EXPECT_TRUE(t.Expired(t.Expires));
}

TEST(TokenCache, CanceledCallerLeavesSharedRetrievalRunning) {
  auto p = std::make_shared<Provider>();
  p->delayMs = 300;
  auto c = NewTokenCache(p);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  auto r = c->RetrieveBearerToken(ctx);
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "retrieve bearer token canceled, context deadline exceeded");
  // The retrieval needs 300 ms and the caller gave up after 50 ms; 400 ms more lets it finish and
  // store its token.
  std::this_thread::sleep_for(400ms);
  p->delayMs = 0;
  EXPECT_EQ(c->RetrieveBearerToken(Context::Background())->Value, "tok1");
  // The second request was served from the cache by the call that the first caller had abandoned.
  EXPECT_EQ(p->calls, 1);
}

TEST(TokenCache, FailedBackgroundRefreshHoldsOffFurtherOnes) {
  auto p = std::make_shared<Provider>();
  p->lifetime = 3min;
  auto c = NewTokenCache(p, {[](TokenCacheOptions& o) {
    o.RefreshBeforeExpires = 5min;
    o.AsyncRefreshMinimumDelay = 1min;
  }});
  (void)c->RetrieveBearerToken(Context::Background());
  p->fail = true;
  (void)c->RetrieveBearerToken(Context::Background());
  // Gives the failing refresh time to record its attempt, since the hold starts only once that is
  // stored.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 5; ++i) (void)c->RetrieveBearerToken(Context::Background());
  std::this_thread::sleep_for(100ms);
  // The first fill and the one failed refresh; the five later calls fall within the 1 min hold and
  // get the old token.
  EXPECT_EQ(p->calls, 2);
}

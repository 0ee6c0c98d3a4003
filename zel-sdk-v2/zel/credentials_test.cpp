/*
 * Checks the text parsers and, mainly, how the cache shares, times and bounds its refreshes. Fake
 * providers count their calls or wait on their context, so a test can tell a cached answer from a
 * fetched one. Several tests run in real time, with sleeps chosen to overlap or outlast one
 * another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "internal/testutil/matchers.h"
#include "zel-sdk-v2/zel/config.h"

using namespace zel;
using namespace std::chrono_literals;
using kestrix::Context;

namespace {
// The counters are atomic because a refresh can run on another thread than the test. The context
// is ignored, so a call ends with c after the delay even when its deadline has passed.
struct Provider : CredentialsProvider {
  std::atomic<int> calls{0};
  std::atomic<int> delayMs{0};
  Credentials c{"AK", "SK", "", "test", true, std::chrono::system_clock::now() + 1h, ""};
  kestrix::Result<Credentials> Retrieve(const kestrix::ContextPtr&) override {
    calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    return c;
  }
};
}  // namespace

TEST(CoreTypes, Texts) {
  // Retry modes match by exact case, unlike the defaults modes below.
  EXPECT_FALSE(ParseRetryMode("Standard").ok());
  EXPECT_EQ(ParseRetryMode("Standard").error().Message(), "unknown RetryMode, Standard");
  DefaultsMode m;
  EXPECT_TRUE(m.SetFromString("IN-REGION"));
  EXPECT_EQ(m.value, "in-region");
  EXPECT_TRUE(m.SetFromString(""));
  EXPECT_EQ(m.value, "legacy");
  EXPECT_FALSE(m.SetFromString("fast"));
  EXPECT_EQ(m.value, "fast");
  EXPECT_EQ(ToString(Ternary(7)), "unknown value, 7");
  EXPECT_FALSE(Bool(Ternary(7)));
  ClientLogMode lm{ClientLogMode::Retries};
  EXPECT_TRUE(lm.IsRetries());
  EXPECT_FALSE(lm.IsSigning() || lm.IsRequest() || lm.IsResponse() || lm.IsDeprecatedUsage());
  lm.ClearRetries();
  EXPECT_EQ(lm.bits, 0u);
}

// The 100 ms delay gives the threads time to join one flight. A thread that starts later finds the
// stored keys, so the count is 1 either way.
TEST(CredentialsCache, TenCallersOneRefresh) {
  auto p = std::make_shared<Provider>();
  p->delayMs = 100;
  auto cache = NewCredentialsCache(p);
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i)
    ts.emplace_back([&] {
      if (cache->Retrieve(Context::Background()).ok()) ok++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 10);
  EXPECT_EQ(p->calls, 1);
}

TEST(CredentialsCache, ExpiryWindowAndClamps) {
  auto p = std::make_shared<Provider>();
  auto real = p->c.Expires;
  auto cache = NewCredentialsCache(p, {[](CredentialsCacheOptions& o) { o.ExpiryWindow = 5min; }});
  auto c = cache->Retrieve(Context::Background());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Expires, real - 5min);
  // The window of -1 s becomes 0, which skips the adjustment, so Expires stays at real. The
  // fraction is clamped to 1 but has no effect without a window.
  auto neg = NewCredentialsCache(p, {[](CredentialsCacheOptions& o) {
    o.ExpiryWindow = -1s;
    o.ExpiryWindowJitterFrac = 2;
  }});
  EXPECT_EQ(neg->Retrieve(Context::Background())->Expires, real);
}

// Each call succeeds, yet hit refuses to serve a record without a secret, so both reach the
// provider.
TEST(CredentialsCache, MissingSecretIsFetchedEveryTime) {
  auto p = std::make_shared<Provider>();
  p->c.SecretAccessKey = "";
  auto cache = NewCredentialsCache(p);
  (void)cache->Retrieve(Context::Background());
  (void)cache->Retrieve(Context::Background());
  EXPECT_EQ(p->calls, 2);
}

// The wait ends at 30 ms while the provider needs 300. After a further 400 ms, at about 430, the
// result has been stored, so the second call succeeds with the count still at 1.
TEST(CredentialsCache, CanceledCallerDoesNotCancelRefresh) {
  auto p = std::make_shared<Provider>();
  p->delayMs = 300;
  auto cache = NewCredentialsCache(p);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  auto r = cache->Retrieve(ctx);
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "request canceled, context deadline exceeded");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(cache->Retrieve(Context::Background()).ok());
  EXPECT_EQ(p->calls, 1);
}

// A provider that waits for its context to end, as a request to a silent
// endpoint does.
struct WaitingProvider : CredentialsProvider {
  std::atomic<bool> sawDeadline{false}, ended{false};
  kestrix::Result<Credentials> Retrieve(const kestrix::ContextPtr& ctx) override {
    sawDeadline = ctx->Deadline().has_value();
    ended = ctx->WaitFor(std::chrono::seconds(30));
    return kestrix::Error::New("no answer");
  }
};

// The poll below allows 10 s, well short of the provider's own 30, so a refresh without the
// deadline would fail the last check.
TEST(CredentialsCache, TheCallersDeadlineBoundsTheRefresh) {
  auto p = std::make_shared<WaitingProvider>();
  auto cache = NewCredentialsCache(p);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  auto r = cache->Retrieve(ctx);
  cancel();
  // Either the wait gives up at the deadline, or the provider does, at the same moment.
  ASSERT_THAT(r, ::kestrix::testutil::HasMessage(::testing::AnyOf("request canceled, context deadline exceeded",
                                                                  "failed to refresh cached credentials, no answer")));
  // The refresh itself ends soon after the deadline, not after its own 30 s.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!p->ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(p->sawDeadline);
  EXPECT_TRUE(p->ended);
}

TEST(CredentialsCache, AnonymousBehindCache) {
  auto cache = NewCredentialsCache(std::make_shared<AnonymousCredentials>());
  // Just the type of sample counts; the cache passes the question on to the provider it holds.
  AnonymousCredentials sample;
  EXPECT_TRUE(IsCredentialsProvider(cache.get(), &sample));
  EXPECT_TRUE(IsCredentialsProvider(nullptr, nullptr));
  EXPECT_FALSE(IsCredentialsProvider(cache.get(), nullptr));
}

/*
 * Checks sharing, forgetting and failure with real threads. The functions spin on a release flag,
 * which keeps a call in flight while other callers join it; the sleeps before the release give
 * those threads time to arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wexby/internal/sync/singleflight/singleflight.h"

using namespace wexby::singleflight;
using namespace std::chrono_literals;

TEST(Singleflight, TenConcurrentCallersOneCall) {
  Group g;
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> ts;
  std::vector<Result> results(10);
  for (int i = 0; i < 10; ++i)
    ts.emplace_back([&, i] {
      results[i] = g.Do("k", [&] {
        calls++;
        while (!release) std::this_thread::sleep_for(1ms);
        return std::pair<std::any, kestrix::Error>(42, kestrix::Error());
      });
    });
  std::this_thread::sleep_for(100ms);
  release = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls, 1);
  int shared = 0;
  for (auto& r : results) {
    EXPECT_EQ(std::any_cast<int>(r.Val), 42);
    shared += r.Shared;
  }
  // The caller that ran the function also reports Shared, because others joined it, so the count
  // is 10 and not 9.
  EXPECT_EQ(shared, 10);
}

TEST(Singleflight, AloneIsNotShared) {
  Group g;
  auto r = g.Do("k", [] { return std::pair<std::any, kestrix::Error>(1, kestrix::Error()); });
  EXPECT_FALSE(r.Shared);
  int n = 0;
  g.Do("k", [&] { ++n; return std::pair<std::any, kestrix::Error>(1, kestrix::Error()); });
  EXPECT_EQ(n, 1);  // a finished call does not stay
}

TEST(Singleflight, DoChanSharesAndForgetStartsAnew) {
  Group g;
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  auto slow = [&] {
    calls++;
    while (!release) std::this_thread::sleep_for(1ms);
    return std::pair<std::any, kestrix::Error>(std::string("v"), kestrix::Error::New("e"));
  };
  auto a = g.DoChan("k", slow), b = g.DoChan("k", slow);
  // Channels a and b keep waiting on the forgotten call, while c finds no entry for the key and
  // starts a second one. That makes two calls, and c is alone in its own.
  g.Forget("k");
  auto c = g.DoChan("k", slow);
  release = true;
  auto ra = a->Receive(), rb = b->Receive(), rc = c->Receive();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ra.Shared);
  EXPECT_TRUE(rb.Shared);
  EXPECT_EQ(rb.Err.Message(), "e");
  EXPECT_FALSE(rc.Shared);
}

TEST(Singleflight, ThrowingFunctionWakesEveryWaiter) {
  Group g;
  std::atomic<bool> release{false};
  auto boom = [&]() -> std::pair<std::any, kestrix::Error> {
    while (!release) std::this_thread::sleep_for(1ms);
    throw std::runtime_error("boom");
  };
  auto a = g.DoChan("k", boom);
  Result joined;
  // The blocking caller joins the call that DoChan started, so both ways of waiting are tested
  // against one exception.
  std::thread t([&] { joined = g.Do("k", boom); });
  std::this_thread::sleep_for(50ms);
  release = true;
  t.join();
  auto ra = a->Receive();
  ASSERT_TRUE(ra.Err);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(ra.Err.Message().rfind("boom\n\n", 0), 0u);
  EXPECT_TRUE(joined.Err);
}

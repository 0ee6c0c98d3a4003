/*
 * Checks the group's width limit, its answer to cancellation and its handling of exceptions, then
 * the early-return macros and the abort of a failed Result. Tasks report through atomics, whose
 * final values are read once the group has joined its threads.
 */
#include "internal/common/taskgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "internal/common/result.h"

namespace kestrix {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, NeverRunsMoreThanItsWidth) {
  std::atomic<int> running{0}, peak{0}, done{0};
  {
    TaskGroup g(*Context::Background(), 3);
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(g.Go([&] {
        int now = ++running;
        int p = peak.load();
        // A failed exchange reloads p, so the loop ends once peak is at least now.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        // Hold on until a second task runs beside this one (bounded), so a
        // slow machine cannot hide the overlap the group allows.
        auto until = std::chrono::steady_clock::now() + 2s;
        // The last task may have no partner left; with 11 done it stops waiting at once.
        while (running.load() < 2 && done.load() < 11 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(5ms);
        --running;
        ++done;
      }));
    }
  }  // joined here
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 2);
}

TEST(TaskGroup, StartsNothingOnceTheContextIsDone) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> started{0};
  TaskGroup g(*ctx, 1);
  ASSERT_TRUE(g.Go([&](std::stop_token) {
    ++started;
    // Holds the only slot until the cancellation, so the next Go has to wait inside its loop.
    ctx->Wait();
  }));
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // Waits for the busy slot, then sees the cancellation.
  EXPECT_FALSE(g.Go([&] { ++started; }));
  EXPECT_FALSE(g.Go([&] { ++started; }));
  canceller.join();
  // Cancellation alone is no failure: the one task returned without throwing, so the Error is
  // empty.
  EXPECT_FALSE(g.Wait());
  EXPECT_EQ(started.load(), 1);
}

TEST(TaskGroup, ATaskThatThrowsIsReportedByWaitAndSparesTheOthers) {
  std::atomic<int> done{0};
  // Width 0 sets no limit, so no Go here waits for a slot.
  TaskGroup g(*Context::Background(), 0);
  g.Go([] { throw std::runtime_error("boom"); });
  g.Go([&] { ++done; });
  g.Go([&] { ++done; });
  Error err = g.Wait();
  EXPECT_EQ(err.Message(), "boom");
  EXPECT_EQ(done.load(), 2);
}

Error failsWith(const char* text) { return text ? Error::New(text) : Error(); }
Result<int> number(bool ok) {
  if (!ok) return Error::New("no number");
  return 7;
}

// Passes an Error and a Result through RETURN_IF_ERROR, and a declaration through
// ASSIGN_OR_RETURN. out is written only after all three succeed.
Error useBoth(bool first, bool second, int& out) {
  RETURN_IF_ERROR(failsWith(first ? nullptr : "first failed"));
  RETURN_IF_ERROR(number(true));
  ASSIGN_OR_RETURN(int n, number(second));
  out = n;
  return {};
}

// The error of a Result<int> leaves as a Result<std::string> through the implicit constructor from
// Error.
Result<std::string> chained(bool ok) {
  ASSIGN_OR_RETURN(auto n, number(ok));
  return std::to_string(n);
}

TEST(ResultHelpers, ReturnTheFirstErrorOrAssign) {
  int out = 0;
  EXPECT_EQ(useBoth(false, true, out).Message(), "first failed");
  EXPECT_EQ(useBoth(true, false, out).Message(), "no number");
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(useBoth(true, true, out));
  EXPECT_EQ(out, 7);
  EXPECT_EQ(*chained(true), "7");
  EXPECT_EQ(chained(false).error().Message(), "no number");
}

TEST(ResultDeathTest, ValueOfAFailedResultEndsTheProcessInEveryBuild) {
  Result<int> r = Error::New("nothing here");
  // A death test runs its statement in a child process and matches the text on standard error.
  EXPECT_DEATH((void)r.value(), "nothing here");
  EXPECT_DEATH((void)*r, "nothing here");
}

}  // namespace
}  // namespace kestrix

#pragma once
// A call that a test waits for with a bound. A std::async future cannot serve
// as the guard: its destructor waits for the call, so a hung call hangs the
// test until the runner's limit. Here the call runs on a detached thread that
// the test abandons when the bound passes, and the test fails at once.
//
// What the call touches must outlive it: capture by value or by shared_ptr,
// never a reference to the test's locals, since an abandoned call goes on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrix::testutil {

template <class T>
class BoundedCall {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  explicit BoundedCall(std::function<T()> fn) : state_(std::make_shared<State>()) {
    std::thread([s = state_, fn = std::move(fn)] {
      std::optional<Stored> got;
      if constexpr (std::is_void_v<T>) {
        fn();
        got.emplace();
      } else {
        got.emplace(fn());
      }
      std::lock_guard lock(s->mu);
      s->result = std::move(got);
      s->cv.notify_all();
    }).detach();
  }

  // True when the call has returned within limit.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, limit, [&] { return state_->result.has_value(); });
  }

  // The call's result; only after WaitFor has returned true.
  Stored& Get() { return *state_->result; }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Stored> result;
  };
  std::shared_ptr<State> state_;
};

template <class F>
BoundedCall(F) -> BoundedCall<std::invoke_result_t<F>>;

// True when fn returns within limit; otherwise fn is abandoned (see above).
template <class Rep, class Period, class F>
bool FinishesWithin(std::chrono::duration<Rep, Period> limit, F fn) {
  return BoundedCall<std::invoke_result_t<F>>(std::move(fn)).WaitFor(limit);
}

}  // namespace kestrix::testutil

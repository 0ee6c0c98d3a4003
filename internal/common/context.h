#pragma once
// Deadline and cancellation shared by a run's tasks, plus values where the
// cloud stack needs them. Contexts form a tree: a child is done when its
// parent is.
#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace kestrix {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(const Error& cause)>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  // Like WithCancel, but Err() gives the cause passed to the cancel function.
  static std::pair<ContextPtr, CancelCauseFunc> WithCancelCause(const ContextPtr& parent);
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, Clock::time_point deadline);
  static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::duration timeout);
  static ContextPtr WithValue(const ContextPtr& parent, std::string key, std::any value);
  // A context that answers parent's values but never ends: no deadline, no
  // cancellation. Once parent has ended its values read as absent unless
  // keep_values_after_end is set.
  static ContextPtr WithoutCancel(const ContextPtr& parent, bool keep_values_after_end = false);

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  bool Done() const;
  // Why the context is done: DeadlineExceeded(), Canceled(), or no error.
  Error Err() const;
  // Waits until the context is done or timeout passed; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;
  // The value stored under key here or in an ancestor.
  const std::any* Value(const std::string& key) const;

  static const Error& DeadlineExceeded();
  static const Error& Canceled();

 private:
  Context() = default;
  void Cancel(const Error& why);
  Error OwnErr() const;

  ContextPtr parent_;
  std::optional<Clock::time_point> deadline_;
  std::string key_;
  std::any value_;
  bool has_value_ = false;
  bool detached_ = false;
  bool keep_values_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace kestrix

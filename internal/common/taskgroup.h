#pragma once
// A small group of tasks over std::jthread: at most `width` run at once, the
// destructor joins them, and once the group's context is done no further
// task starts. Running tasks are told through their stop token and are
// expected to check the context in their loops.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/error.h"

namespace kestrix {

class TaskGroup {
 public:
  // width 0: as many tasks at once as there are Go calls.
  TaskGroup(const Context& ctx, std::size_t width);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn in a task of its own, first waiting for a free slot. Gives
  // false, without running fn, once the context is done. When no thread can
  // be had, fn runs in the calling task.
  bool Go(std::function<void(std::stop_token)> fn);
  bool Go(std::function<void()> fn);

  // Waits for every started task. Gives the first failure of a task that
  // ended by an exception (its text), or none.
  Error Wait();

  // A width that suits reading files: the processors this process may run
  // on (one when pinned to a core), at least 1, at most limit.
  static std::size_t DefaultWidth(std::size_t limit = 8);

 private:
  void finished(Error failure);

  const Context& ctx_;
  std::size_t width_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  Error firstFailure_;
  std::vector<std::jthread> tasks_;
};

// Runs fn(i) for i in [0, n) on the calling task and up to width - 1
// more, each index once, in no set order; returns when all are done. Once
// ctx is done no further task starts, and the running ones stop within 256
// indexes. Gives the first failure of a helper task that threw; the calling
// task's throw goes on up.
Error ForEachIndex(const Context& ctx, std::size_t n, std::size_t width, const std::function<void(std::size_t)>& fn);

}  // namespace kestrix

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

  // A width that suits reading files: the number of processors, at least 1, at most limit.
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

}  // namespace kestrix

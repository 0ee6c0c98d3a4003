/*
 * Runs callables on their own threads, held to a width, and turns what they throw into an Error.
 * Go takes a slot by raising running_ under mu_, and finished gives it back, keeps the first
 * failure and wakes a waiting Go. Wait joins the threads, then hands that failure out. tasks_ is
 * touched without the lock, so Go and Wait belong to one thread.
 */
#include "internal/common/taskgroup.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>

namespace kestrix {

namespace {

// An exception that left a thread's function would end the process, so it is turned into an Error
// here.
Error runGuarded(const std::function<void(std::stop_token)>& fn, std::stop_token st) {
  try {
    fn(std::move(st));
  } catch (const std::exception& e) {
    return Error::New(e.what());
  } catch (...) {
    return Error::New("unknown exception");
  }
  return {};
}

}  // namespace

TaskGroup::TaskGroup(const Context& ctx, std::size_t width) : ctx_(ctx), width_(width) {}

TaskGroup::~TaskGroup() { (void)Wait(); }

std::size_t TaskGroup::DefaultWidth(std::size_t limit) {
  std::size_t usable = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) usable = static_cast<std::size_t>(CPU_COUNT(&set));
  return std::clamp<std::size_t>(usable, 1, std::max<std::size_t>(limit, 1));
}

Error ForEachIndex(const Context& ctx, std::size_t n, std::size_t width, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < n; i = next++) {
      if ((i & 255) == 0 && ctx.Done()) return;
      fn(i);
    }
  };
  // Width 8 with n 3 gives 3 workers: the caller and two helpers. With n 0 no helper starts and
  // work returns at once.
  const std::size_t workers = std::min(std::max<std::size_t>(width, 1), n);
  TaskGroup pool(ctx, workers);
  for (std::size_t w = 1; w < workers; ++w) {
    if (!pool.Go(work)) break;
  }
  work();
  return pool.Wait();
}

bool TaskGroup::Go(std::function<void()> fn) {
  return Go([f = std::move(fn)](std::stop_token) { f(); });
}

bool TaskGroup::Go(std::function<void(std::stop_token)> fn) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The context is checked in slices: its cancellation does not wake us.
    while (width_ != 0 && running_ >= width_) {
      if (ctx_.Done()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (ctx_.Done()) return false;
    // The slot is taken before the thread exists, so both paths below must reach finished once to
    // give it back.
    ++running_;
  }
  try {
    tasks_.emplace_back([this, fn](std::stop_token st) { finished(runGuarded(fn, std::move(st))); });
  } catch (const std::system_error&) {
    finished(runGuarded(fn, std::stop_token()));
  }
  return true;
}

void TaskGroup::finished(Error failure) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    if (failure && !firstFailure_) firstFailure_ = std::move(failure);
  }
  cv_.notify_all();
}

Error TaskGroup::Wait() {
  if (ctx_.Done()) {
    for (auto& t : tasks_) t.request_stop();
  }
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
  tasks_.clear();
  std::lock_guard<std::mutex> lock(mu_);
  return firstFailure_;
}

}  // namespace kestrix

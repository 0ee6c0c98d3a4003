/*
 * Runs one function per key at a time and hands its outcome to the callers that joined meanwhile.
 * The first caller registers a Call in the map and runs it through doCall; later ones either block
 * on the Call or leave a channel in it. The group's mutex guards the map, the tasks and each
 * Call's dups, chans and forgotten, while the Call's own mutex guards the publishing of its
 * result.
 */
#include "wexby/internal/sync/singleflight/singleflight.h"

#include <exception>

namespace wexby::singleflight {

void ResultChan::Send(Result r) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The first result wins; a later Send is dropped.
    if (slot_) return;
    slot_ = std::move(r);
  }
  cv_.notify_all();
}

std::optional<Result> ResultChan::Receive(const kestrix::ContextPtr& ctx) {
  std::unique_lock<std::mutex> l(mu_);
  while (!slot_) {
    if (ctx && ctx->Done()) return std::nullopt;
    // Nothing notifies cv_ when ctx ends, so the wait wakes every 10 ms to check it.
    cv_.wait_for(l, std::chrono::milliseconds(10));
  }
  return slot_;
}

// Without a context the wait ends only with a result, so the dereference always has a value.
Result ResultChan::Receive() { return *Receive(nullptr); }

struct Group::Call {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::any val;
  Error err;
  bool forgotten = false;
  int dups = 0;
  std::vector<ResultChanPtr> chans;
};

Group::~Group() {
  while (true) {
    std::vector<Task> tasks;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Joining happens outside the lock because a finishing task needs mu_ itself. The loop
      // repeats in case tasks were added meanwhile.
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (auto& t : tasks)
      if (t.t.joinable()) t.t.join();
  }
}

void Group::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      // A set flag means the task has already released mu_, so joining under the lock cannot
      // deadlock.
      it->t.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void Group::doCall(const std::shared_ptr<Call>& c, const std::string& key, const Fn& fn) {
  std::any val;
  Error err;
  try {
    auto r = fn();
    val = std::move(r.first);
    err = std::move(r.second);
  } catch (const std::exception& e) {
    err = Error::Make<PanicError>(e.what(), "raised inside the shared call for key " + key);
  } catch (...) {
    err = Error::Make<PanicError>("unknown exception", "raised inside the shared call for key " + key);
  }
  {
    std::lock_guard<std::mutex> l(c->mu);
    c->val = val;
    c->err = err;
    c->finished = true;
  }
  c->cv.notify_all();
  std::lock_guard<std::mutex> l(mu_);
  // After Forget the key may belong to a newer Call, which must stay in the map.
  if (!c->forgotten) {
    auto it = m_.find(key);
    if (it != m_.end() && it->second == c) m_.erase(it);
  }
  // Still under mu_, so no caller can add a channel between the removal and this loop.
  for (auto& ch : c->chans) ch->Send(Result{val, err, c->dups > 0});
}

Result Group::Do(const std::string& key, Fn fn) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = m_.find(key);
  if (it != m_.end()) {
    auto c = it->second;
    c->dups++;
    l.unlock();
    std::unique_lock<std::mutex> cl(c->mu);
    c->cv.wait(cl, [&] { return c->finished; });
    return Result{c->val, c->err, true};
  }
  auto c = std::make_shared<Call>();
  m_[key] = c;
  l.unlock();
  doCall(c, key, fn);
  // Joiners raise dups under mu_, so it is read under the same lock.
  std::lock_guard<std::mutex> g(mu_);
  return Result{c->val, c->err, c->dups > 0};
}

ResultChanPtr Group::DoChan(const std::string& key, Fn fn) {
  auto ch = std::make_shared<ResultChan>();
  std::lock_guard<std::mutex> l(mu_);
  reap();
  auto it = m_.find(key);
  if (it != m_.end()) {
    it->second->dups++;
    it->second->chans.push_back(ch);
    return ch;
  }
  auto c = std::make_shared<Call>();
  c->chans.push_back(ch);
  m_[key] = c;
  auto done = std::make_shared<bool>(false);
  // The flag is read by reap() under mu_ and set under mu_ as the task ends.
  tasks_.push_back(Task{std::thread([this, c, key, fn, done] {
                          doCall(c, key, fn);
                          std::lock_guard<std::mutex> g(mu_);
                          *done = true;
                        }),
                        done});
  return ch;
}

void Group::Forget(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = m_.find(key);
  if (it != m_.end()) {
    it->second->forgotten = true;
    m_.erase(it);
  }
}

}  // namespace wexby::singleflight

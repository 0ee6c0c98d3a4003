/*
 * Implements a tree of contexts that carry cancellation, deadlines and values. A child owns its
 * parent, while a parent holds only weak pointers to its children, so there is no ownership cycle.
 * Questions such as Err, Deadline and Value walk up through the parents, and Cancel works
 * downwards to mark and wake descendants. Each context's mutex guards its err_ and children_, and
 * the code holds one such lock at a time. No timer runs: a deadline takes effect when someone
 * compares it with the clock.
 */
#include "internal/common/context.h"

namespace kestrix {

namespace {
// A context's release may release its parent, and that one its own: the
// releases met while one is under way wait in a list and go one after
// another, so a chain of any length costs no stack depth.
thread_local bool releasing = false;
// Each thread drains its own list, so no lock is needed.
thread_local std::vector<Context*> pendingRelease;

void releaseContext(Context* c) {
  if (releasing) {
    pendingRelease.push_back(c);
    return;
  }
  releasing = true;
  delete c;
  while (!pendingRelease.empty()) {
    Context* next = pendingRelease.back();
    pendingRelease.pop_back();
    delete next;
  }
  releasing = false;
}
}  // namespace

const Error& Context::DeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}
const Error& Context::Canceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

ContextPtr Context::Background() {
  static const ContextPtr bg(new Context());
  return bg;
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  ContextPtr c(new Context(), releaseContext);
  c->parent_ = parent ? parent : Background();
  {
    std::lock_guard<std::mutex> l(c->parent_->mu_);
    c->parent_->children_.push_back(c);
  }
  // The cancel function holds a weak pointer, so it does not keep the context alive, and calling
  // it after the context is gone does nothing.
  std::weak_ptr<Context> w = c;
  return {c, [w] {
            if (auto s = w.lock()) s->Cancel(Canceled());
          }};
}

std::pair<ContextPtr, CancelCauseFunc> Context::WithCancelCause(const ContextPtr& parent) {
  auto [c, cancel] = WithCancel(parent);
  (void)cancel;
  std::weak_ptr<Context> w = c;
  return {c, [w](const Error& cause) {
            // An empty cause is replaced, because an empty err_ would mean the context is still
            // running.
            if (auto s = w.lock()) s->Cancel(cause ? cause : Canceled());
          }};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  auto [c, cancel] = WithCancel(parent);
  // A deadline later than the parent's gains nothing, since Deadline and Err take the ancestors
  // into account.
  c->deadline_ = deadline;
  return {c, cancel};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

ContextPtr Context::WithValue(const ContextPtr& parent, std::string key, std::any value) {
  auto [c, cancel] = WithCancel(parent);
  (void)cancel;
  c->key_ = std::move(key);
  c->value_ = std::move(value);
  c->has_value_ = true;
  return c;
}

ContextPtr Context::WithoutCancel(const ContextPtr& parent, bool keep_values_after_end) {
  // The new context is not added to the parent's children_, so Cancel never reaches it.
  ContextPtr c(new Context(), releaseContext);
  c->parent_ = parent ? parent : Background();
  c->detached_ = true;
  c->keep_values_ = keep_values_after_end;
  return c;
}

void Context::Cancel(const Error& why) {
  // Descendants are cancelled from a work list: nesting depth costs no stack.
  std::vector<std::shared_ptr<Context>> todo;
  auto take = [&](Context& c) {
    std::vector<std::weak_ptr<Context>> kids;
    {
      std::lock_guard<std::mutex> l(c.mu_);
      // The first reason stays. A context already cancelled has passed its children on before, so
      // they are skipped too.
      if (c.err_) return;
      c.err_ = why;
      // A child added after this swap is not marked itself; Err still finds the reason by walking
      // up to this context.
      kids.swap(c.children_);
    }
    // err_ was set under the same mutex that WaitFor holds when it checks, so a waiter cannot miss
    // the change.
    c.cv_.notify_all();
    for (auto& k : kids)
      if (auto s = k.lock()) todo.push_back(std::move(s));
  };
  take(*this);
  while (!todo.empty()) {
    auto c = std::move(todo.back());
    todo.pop_back();
    take(*c);
  }
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> d;
  for (const Context* c = this; c; c = c->detached_ ? nullptr : c->parent_.get()) {
    if (c->deadline_ && (!d || *c->deadline_ < *d)) d = c->deadline_;
  }
  return d;
}

Error Context::OwnErr() const {
  std::lock_guard<std::mutex> l(mu_);
  return err_;
}

// The nearest context decides, and its own cancellation comes before its own deadline: a cancelled
// child of an expired parent reports the cancellation.
Error Context::Err() const {
  // Walked in a loop: no depth of nesting can exhaust the stack.
  for (const Context* c = this; c; c = c->detached_ ? nullptr : c->parent_.get()) {
    if (Error e = c->OwnErr()) return e;
    if (c->deadline_ && Clock::now() >= *c->deadline_) return DeadlineExceeded();
  }
  return Error();
}

bool Context::Done() const { return static_cast<bool>(Err()); }

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  auto d = Deadline();
  // Cancellation wakes the condition variable; deadlines and ancestors are
  // checked in short slices.
  while (true) {
    // Checked before the timeout, so a zero timeout still returns true for a finished context.
    if (Done()) return true;
    auto now = Clock::now();
    if (now >= until) return false;
    auto next = std::min(until, now + std::chrono::milliseconds(20));
    // Shortens the slice so that a deadline 5ms away is noticed then and not after 20ms.
    if (d && *d < next) next = *d;
    std::unique_lock<std::mutex> l(mu_);
    // Cancel may have run since the check above; going to sleep now would lose its wake-up.
    if (err_) return true;
    cv_.wait_until(l, next);
  }
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(1))) {
  }
}

const std::any* Context::Value(const std::string& key) const {
  for (const Context* c = this; c; c = c->parent_.get()) {
    // The nearest match hides the same key further up. The pointer refers into that context and is
    // valid only while it lives.
    if (c->has_value_ && c->key_ == key) return &c->value_;
    if (c->detached_ && !c->keep_values_ && c->parent_ && c->parent_->Done()) return nullptr;
  }
  return nullptr;
}

}  // namespace kestrix

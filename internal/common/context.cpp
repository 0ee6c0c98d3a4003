#include "internal/common/context.h"

namespace kestrix {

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
  ContextPtr c(new Context());
  c->parent_ = parent ? parent : Background();
  {
    std::lock_guard<std::mutex> l(c->parent_->mu_);
    c->parent_->children_.push_back(c);
  }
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
            if (auto s = w.lock()) s->Cancel(cause ? cause : Canceled());
          }};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  auto [c, cancel] = WithCancel(parent);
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
  ContextPtr c(new Context());
  c->parent_ = parent ? parent : Background();
  c->detached_ = true;
  c->keep_values_ = keep_values_after_end;
  return c;
}

void Context::Cancel(const Error& why) {
  std::vector<std::weak_ptr<Context>> kids;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (err_) return;
    err_ = why;
    kids.swap(children_);
  }
  cv_.notify_all();
  for (auto& k : kids)
    if (auto s = k.lock()) s->Cancel(why);
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> d = deadline_;
  if (parent_ && !detached_) {
    auto pd = parent_->Deadline();
    if (pd && (!d || *pd < *d)) d = pd;
  }
  return d;
}

Error Context::OwnErr() const {
  std::lock_guard<std::mutex> l(mu_);
  return err_;
}

Error Context::Err() const {
  if (Error e = OwnErr()) return e;
  if (deadline_ && Clock::now() >= *deadline_) return DeadlineExceeded();
  if (parent_ && !detached_) return parent_->Err();
  return Error();
}

bool Context::Done() const { return static_cast<bool>(Err()); }

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  auto d = Deadline();
  // Cancellation wakes the condition variable; deadlines and ancestors are
  // checked in short slices.
  while (true) {
    if (Done()) return true;
    auto now = Clock::now();
    if (now >= until) return false;
    auto next = std::min(until, now + std::chrono::milliseconds(20));
    if (d && *d < next) next = *d;
    std::unique_lock<std::mutex> l(mu_);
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
    if (c->has_value_ && c->key_ == key) return &c->value_;
    if (c->detached_ && !c->keep_values_ && c->parent_ && c->parent_->Done()) return nullptr;
  }
  return nullptr;
}

}  // namespace kestrix

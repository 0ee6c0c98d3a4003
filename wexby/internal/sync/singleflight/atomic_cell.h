#pragma once
// A shared value replaced as a whole; readers get the value current at the
// time of the read. A short lock, so thread checkers can see the ordering.
#include <memory>
#include <mutex>

namespace wexby::singleflight {

template <class T>
class AtomicCell {
 public:
  std::shared_ptr<const T> load() const {
    std::lock_guard<std::mutex> l(mu_);
    return v_;
  }
  void store(std::shared_ptr<const T> v) {
    std::lock_guard<std::mutex> l(mu_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> v_;
};

}  // namespace wexby::singleflight

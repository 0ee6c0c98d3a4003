#pragma once
// Offered by artifacts that know the run they serve: collectors get no
// context of their own, and register what they create on disk (a staged
// copy) with the run's clean-up through this one.
#include <mutex>

#include "internal/common/context.h"

namespace kestrix::artifacts {

class RunScoped {
 public:
  virtual ~RunScoped() = default;
  // Null outside a run.
  ContextPtr RunContext() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ctx_;
  }
  // Set by the run control before the first step.
  void SetRunContext(ContextPtr ctx) {
    std::lock_guard<std::mutex> lock(mu_);
    ctx_ = std::move(ctx);
  }

 private:
  mutable std::mutex mu_;
  ContextPtr ctx_;
};

}  // namespace kestrix::artifacts

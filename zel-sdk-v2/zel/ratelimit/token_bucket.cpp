/*
 * Implements a counted quota behind a mutex and the limiter that grants tokens from it. GetToken
 * takes the cost at once or fails; it does not wait. The Release it returns puts the same cost
 * back.
 */
#include "zel-sdk-v2/zel/ratelimit/token_bucket.h"

#include <algorithm>

#include "internal/common/format.h"

namespace zel::ratelimit {

std::pair<std::uint64_t, bool> TokenBucket::Retrieve(std::uint64_t amount) {
  std::lock_guard<std::mutex> l(mu_);
  // All or nothing: asking for 5 with 3 left takes none and reports the 3.
  if (remaining_ < amount) return {remaining_, false};
  remaining_ -= amount;
  return {remaining_, true};
}
void TokenBucket::Refund(std::uint64_t amount) {
  std::lock_guard<std::mutex> l(mu_);
  // Refunds stop at the capacity, so tokens cannot pile up beyond it.
  remaining_ = std::min(remaining_ + amount, max_);
}
std::uint64_t TokenBucket::Capacity() const {
  std::lock_guard<std::mutex> l(mu_);
  return max_;
}
std::uint64_t TokenBucket::Remaining() const {
  std::lock_guard<std::mutex> l(mu_);
  return remaining_;
}
std::uint64_t TokenBucket::Resize(std::uint64_t size) {
  std::lock_guard<std::mutex> l(mu_);
  // The capacity is kept at min_ or more. Shrinking trims the remaining tokens, but growing adds
  // none.
  max_ = std::max(size, min_);
  remaining_ = std::min(remaining_, max_);
  return remaining_;
}

std::string QuotaExceededError::Message() const {
  return kestrix::Sprintf("retry quota exceeded, %d available, %d requested", Available, Requested);
}

kestrix::Result<Release> TokenRateLimit::GetToken(const kestrix::ContextPtr& ctx, std::uint64_t cost) {
  // Cancellation is checked before any token is taken, so a cancelled call costs nothing. A null
  // context skips the check.
  if (ctx && ctx->Done()) return kestrix::Error::Make<CanceledError>(ctx->Err());
  auto [left, ok] = bucket_->Retrieve(cost);
  if (!ok) return kestrix::Error::Make<QuotaExceededError>(left, cost);
  // The copy of the pointer keeps the bucket alive even if the limiter is destroyed before the
  // release runs.
  auto b = bucket_;
  return Release([b, cost] {
    // Each call refunds the cost again, so a release should be called once per grant.
    b->Refund(cost);
    return kestrix::Error();
  });
}

}  // namespace zel::ratelimit

/*
 * Limits the client's send rate by watching which attempts get throttled. Each attempt first takes
 * tokens from a bucket that refills with time, and its release reports the outcome to Update,
 * which measures the real request rate and sets a new fill rate. A throttle cuts the rate and
 * switches the bucket on; other outcomes let it climb back along a cubic curve. The limiter's
 * state is guarded by its own mutex, held while the bucket's separate lock is taken.
 */
#include "zel-sdk-v2/zel/retry/adaptive.h"

#include <algorithm>
#include <cmath>

#include "internal/common/format.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::retry {

using Clock = std::chrono::system_clock;

namespace {
double unixSeconds(Clock::time_point t) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()) / 1e9;
}
double secondsSince(Clock::time_point then, Clock::time_point now) { return std::chrono::duration<double>(now - then).count(); }
}  // namespace

// Works on fractions of a token, as refills depend on elapsed time. A refusal takes nothing and
// reports what is left, from which the caller works out the wait.
std::pair<double, bool> AdaptiveTokenBucket::Retrieve(double amount) {
  std::lock_guard<std::mutex> l(mu_);
  if (amount > remaining_) return {remaining_, false};
  remaining_ -= amount;
  return {remaining_, true};
}
void AdaptiveTokenBucket::Refund(double amount) {
  std::lock_guard<std::mutex> l(mu_);
  remaining_ = std::min(remaining_ + amount, max_);
}
double AdaptiveTokenBucket::Resize(double size) {
  std::lock_guard<std::mutex> l(mu_);
  // A size below min_ is raised to it. Growing the bucket adds no tokens; they come only from
  // Refund.
  max_ = std::max(size, min_);
  remaining_ = std::min(remaining_, max_);
  return remaining_;
}
double AdaptiveTokenBucket::Capacity() const {
  std::lock_guard<std::mutex> l(mu_);
  return max_;
}
double AdaptiveTokenBucket::Remaining() const {
  std::lock_guard<std::mutex> l(mu_);
  return remaining_;
}

AdaptiveRateLimit::AdaptiveRateLimit() {
  auto now = internal::sdk::Now();
  lastTxRateBucket_ = std::floor(unixSeconds(now));
  lastThrottleTime_ = now;
}

void AdaptiveRateLimit::Enable(bool v) {
  std::lock_guard<std::mutex> l(mu_);
  tokenBucketEnabled_ = v;
}

// Caller must hold mu_. The first call has no earlier time to measure from, so it only records
// now.
void AdaptiveRateLimit::refill(Clock::time_point now) {
  if (lastRefilled_ != Clock::time_point{}) tokenBucket_.Refund(secondsSince(lastRefilled_, now) * fillRate_);
  lastRefilled_ = now;
}

std::pair<bool, Duration> AdaptiveRateLimit::AcquireToken(double amount) {
  std::lock_guard<std::mutex> l(mu_);
  // Before the first throttle, unless Enable was called, attempts pass without a token or a wait.
  if (!tokenBucketEnabled_) return {true, Duration(0)};
  refill(internal::sdk::Now());
  auto [remaining, ok] = tokenBucket_.Retrieve(amount);
  if (ok) return {true, Duration(0)};
  // A bucket switched on before any rate was set would never fill: refused, never divided by.
  if (fillRate_ <= 0) return {false, Duration(-1)};
  // Time until the shortfall is refilled: for 1 token with 0.25 left at 0.5 per second, 0.75 / 0.5
  // = 1.5 s. Nothing is reserved, so the caller has to ask again after waiting.
  return {false, Duration(static_cast<std::int64_t>((amount - remaining) / fillRate_ * 1e9))};
}

// Caller must hold mu_. Requests are counted until the clock enters a new half-second slot, then
// averaged into the measured rate.
void AdaptiveRateLimit::updateMeasuredRate(Clock::time_point now) {
  double t = unixSeconds(now);
  // Rounds down to half a second: 10.7 becomes 10.5.
  double bucket = std::floor(t * 2) / 2;
  requestCount_++;
  if (bucket > lastTxRateBucket_) {
    // Divides by the real gap between slots, so quiet periods lower the sample: 6 requests over
    // 1.5 s give 4 per second.
    double sample = static_cast<double>(requestCount_) / (bucket - lastTxRateBucket_);
    measuredTxRate_ = smooth_ * sample + (1 - smooth_) * measuredTxRate_;
    requestCount_ = 0;
    lastTxRateBucket_ = bucket;
  }
}

void AdaptiveRateLimit::Update(bool throttled) {
  std::lock_guard<std::mutex> l(mu_);
  auto now = internal::sdk::Now();
  updateMeasuredRate(now);
  if (throttled) {
    // Once the bucket limits sending, the rate that was throttled cannot be taken as higher than
    // the one it allowed.
    double rate = tokenBucketEnabled_ ? std::min(measuredTxRate_, fillRate_) : measuredTxRate_;
    lastMaxRate_ = rate;
    // Seconds the curve needs to return to lastMaxRate_ after the cut.
    timeWindow_ = std::cbrt((1 - beta_) * lastMaxRate_ / scaleConstant_);
    lastThrottleTime_ = now;
    calculatedRate_ = rate * beta_;
    tokenBucketEnabled_ = true;
  } else {
    timeWindow_ = std::cbrt((1 - beta_) * lastMaxRate_ / scaleConstant_);
    // Right after a throttle the cube cancels to beta_ * lastMaxRate_, the same value as the cut
    // above, so the rate does not jump. It flattens near lastMaxRate_ at timeWindow_ and then
    // rises faster.
    calculatedRate_ = scaleConstant_ * std::pow(secondsSince(lastThrottleTime_, now) - timeWindow_, 3) + lastMaxRate_;
  }
  // Caps growth at twice the measured rate, so a client that sends little does not build up a
  // large allowance.
  double newRate = std::min(calculatedRate_, 2 * measuredTxRate_);
  // Must run before fillRate_ changes, so that the time already passed is credited at the old
  // rate.
  refill(now);
  fillRate_ = std::max(newRate, minFillRate_);
  tokenBucket_.Resize(newRate);
}

double AdaptiveRateLimit::FillRate() const {
  std::lock_guard<std::mutex> l(mu_);
  return fillRate_;
}
double AdaptiveRateLimit::CalculatedRate() const {
  std::lock_guard<std::mutex> l(mu_);
  return calculatedRate_;
}
double AdaptiveRateLimit::TimeWindow() const {
  std::lock_guard<std::mutex> l(mu_);
  return timeWindow_;
}
double AdaptiveRateLimit::MeasuredTxRate() const {
  std::lock_guard<std::mutex> l(mu_);
  return measuredTxRate_;
}
void AdaptiveRateLimit::SetMeasuredTxRate(double r) {
  std::lock_guard<std::mutex> l(mu_);
  measuredTxRate_ = r;
}

AdaptiveMode::AdaptiveMode(AdaptiveModeOptions o)
    : options_(std::move(o)), retryer_(NewStandard(options_.StandardOptions_)), rateLimit_(std::make_shared<AdaptiveRateLimit>()) {}

std::shared_ptr<AdaptiveMode> NewAdaptiveMode(const std::vector<AdaptiveModeOption>& opts) {
  AdaptiveModeOptions o;
  // Set before the options run, so that an option can extend or replace the default list.
  o.Throttles = DefaultThrottles();
  for (const auto& f : opts) f(o);
  return std::make_shared<AdaptiveMode>(std::move(o));
}

// The first attempt needs no retry quota here; the release does nothing.
ReleaseFunc AdaptiveMode::GetInitialToken() {
  return [](const Error&) { return Error(); };
}

kestrix::Result<ReleaseFunc> AdaptiveMode::GetAttemptToken(const ContextPtr& ctx) {
  // Loops because another attempt may take the refilled tokens during the sleep.
  while (true) {
    auto [ok, wait] = rateLimit_->AcquireToken(static_cast<double>(options_.RequestCost));
    if (ok) break;
    // A negative wait is AcquireToken's sign that the bucket cannot fill, so sleeping would be
    // pointless.
    if (wait.count() < 0) return Error::New("unable to get attempt token, the send rate limit has a fill rate of 0");
    if (options_.FailOnNoAttemptTokens) return Error::New("unable to get attempt token, and FailOnNoAttemptTokens enables");
    if (Error e = internal::sdk::SleepWithContext(ctx, wait)) return kestrix::Errorf("failed to wait for token to be available, %w", e);
  }
  // Copies are captured so that the release does not depend on this object still being alive.
  auto rl = rateLimit_;
  auto throttles = options_.Throttles;
  return ReleaseFunc([rl, throttles](const Error& err) {
    // Runs for successes as well, since Update counts requests through it. Any answer other than
    // True is treated as not throttled.
    rl->Update(FirstAnswer(throttles, err) == Ternary::True);
    return Error();
  });
}

}  // namespace zel::retry

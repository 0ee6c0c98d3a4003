/*
 * Declares a retryer that leaves retry decisions, retry quota and delays to a wrapped retryer and
 * puts a token-based rate limit in front of attempts. AdaptiveMode answers GetInitialToken and
 * GetAttemptToken itself, while its other overrides go straight to retryer_. AdaptiveRateLimit
 * keeps the measured rate, the fill rate and the last throttle behind one mutex, and its token
 * bucket has a mutex of its own. Update tells it whether a request was throttled, and AcquireToken
 * then grants tokens or names a wait.
 */
#pragma once
// Adaptive retry mode: the standard retryer plus client-side rate limiting
// whose fill rate follows a cubic rule around the last throttled rate.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::retry {

class AdaptiveTokenBucket {
 public:
  std::pair<double, bool> Retrieve(double amount);
  void Refund(double amount);
  double Resize(double size);
  double Capacity() const;
  double Remaining() const;

 private:
  mutable std::mutex mu_;
  double remaining_ = 0, max_ = 0, min_ = 1;
};

class AdaptiveRateLimit {
 public:
  AdaptiveRateLimit();
  void Enable(bool v);
  // Whether amount tokens were taken, else how long to wait.
  std::pair<bool, Duration> AcquireToken(double amount);
  void Update(bool throttled);

  // Exposed for the rate tables of the tests.
  double FillRate() const;
  double CalculatedRate() const;
  double TimeWindow() const;
  double MeasuredTxRate() const;
  void SetMeasuredTxRate(double r);
  double BucketCapacity() const { return tokenBucket_.Capacity(); }

 private:
  void refill(std::chrono::system_clock::time_point now);
  void updateMeasuredRate(std::chrono::system_clock::time_point now);

  mutable std::mutex mu_;
  // While false, requests are not held back; Enable or a throttled Update turns it on.
  bool tokenBucketEnabled_ = false;
  // A throttle at 10 requests per second gives 10 * 0.7 = 7, and the window back to 10 is cbrt(10
  // * (1 - 0.7) / 0.4) = 1.957 s. minFillRate_ is the floor of the fill rate.
  double smooth_ = 0.8, beta_ = 0.7, scaleConstant_ = 0.4, minFillRate_ = 0.5;
  double fillRate_ = 0, calculatedRate_ = 0;
  std::chrono::system_clock::time_point lastRefilled_{};
  double measuredTxRate_ = 0, lastTxRateBucket_ = 0;
  std::int64_t requestCount_ = 0;
  double lastMaxRate_ = 0;
  std::chrono::system_clock::time_point lastThrottleTime_;
  double timeWindow_ = 0;
  AdaptiveTokenBucket tokenBucket_;
};

struct AdaptiveModeOptions {
  // When true, a lack of tokens becomes an error at once; when false, GetAttemptToken waits and
  // can be canceled through the context.
  bool FailOnNoAttemptTokens = false;
  std::uint64_t RequestCost = 1;
  std::vector<IsErrorThrottle> Throttles;
  std::vector<StandardOption> StandardOptions_;
};
using AdaptiveModeOption = std::function<void(AdaptiveModeOptions&)>;

class AdaptiveMode : public RetryerV2 {
 public:
  explicit AdaptiveMode(AdaptiveModeOptions o);
  ReleaseFunc GetInitialToken() override;
  kestrix::Result<ReleaseFunc> GetAttemptToken(const ContextPtr& ctx) override;
  kestrix::Result<ReleaseFunc> GetRetryToken(const ContextPtr& ctx, const Error& err) override { return retryer_->GetRetryToken(ctx, err); }
  bool IsErrorRetryable(const Error& err) override { return retryer_->IsErrorRetryable(err); }
  int MaxAttempts() override { return retryer_->MaxAttempts(); }
  kestrix::Result<Duration> RetryDelay(int attempt, const Error& err) override { return retryer_->RetryDelay(attempt, err); }
  AdaptiveRateLimit& RateLimit() { return *rateLimit_; }

 private:
  AdaptiveModeOptions options_;
  RetryerV2Ptr retryer_;
  std::shared_ptr<AdaptiveRateLimit> rateLimit_;
};

std::shared_ptr<AdaptiveMode> NewAdaptiveMode(const std::vector<AdaptiveModeOption>& opts = {});

}  // namespace zel::retry

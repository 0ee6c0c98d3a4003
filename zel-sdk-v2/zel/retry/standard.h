/*
 * Splits the retry decision into replaceable parts. Classifier functions map an error to a
 * Ternary, a BackoffDelayer maps an attempt number and an error to a wait, and StandardOptions
 * gathers both with the attempt limit and token costs. Standard keeps its own StandardOptions and
 * offers it through the RetryerV2 interface. The Add wrappers take a retryer and return a
 * RetryerV2Ptr.
 */
#pragma once
// Whether and when to try a failed attempt again: the error classifiers,
// the back-off, the standard retryer with its quota, and the wrappers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zel-sdk-v2/zel/config.h"
#include "zel-sdk-v2/zel/ratelimit/token_bucket.h"

namespace zel::retry {

using kestrix::Error;
using Duration = std::chrono::nanoseconds;

// Classifiers answer Unknown to pass the question on.
using IsErrorRetryable = std::function<Ternary(const Error&)>;
using IsErrorTimeout = std::function<Ternary(const Error&)>;
using IsErrorThrottle = std::function<Ternary(const Error&)>;
// The three aliases above name one and the same std::function type, so this serves retry, timeout
// and throttle lists alike. For the same reason the compiler will not notice a list handed over in
// the wrong role.
Ternary FirstAnswer(const std::vector<std::function<Ternary(const Error&)>>& list, const Error& err);

// An error's own opinion about being retried.
class RetryableErrorIface {
 public:
  virtual ~RetryableErrorIface() = default;
  virtual bool RetryableError() const = 0;
};

// Keeps the wrapped failure reachable through Unwrap, so code walking the error chain still finds
// the cause, while RetryableError answers true whatever that cause was.
class RetryableClockSkewError : public kestrix::ErrorBase, public RetryableErrorIface {
 public:
  explicit RetryableClockSkewError(Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "Probable clock skew error: " + Err.Message(); }
  Error Unwrap() const override { return Err; }
  bool RetryableError() const override { return true; }
  Error Err;
};

Ternary NoRetryCanceledError(const Error& err);
Ternary RetryableError(const Error& err);
Ternary RetryableConnectionError(const Error& err);
// These three are factories: each takes a set and returns the classifier to put in a list, unlike
// the plain functions around them, which are classifiers themselves.
IsErrorRetryable RetryableHTTPStatusCode(std::set<int> codes);
IsErrorRetryable RetryableErrorCode(std::set<std::string> codes);
IsErrorThrottle ThrottleErrorCode(std::set<std::string> codes);
Ternary TimeouterError(const Error& err);

const std::set<int>& DefaultRetryableHTTPStatusCodes();
const std::set<std::string>& DefaultRetryableErrorCodes();
const std::set<std::string>& DefaultThrottleErrorCodes();
std::vector<IsErrorRetryable> DefaultRetryables();
std::vector<IsErrorTimeout> DefaultTimeouts();
std::vector<IsErrorThrottle> DefaultThrottles();

// True when "ZEL_NEW_RETRIES_2026" holds exactly "true" now.
bool Retries2026();

class BackoffDelayer {
 public:
  virtual ~BackoffDelayer() = default;
  // The Result leaves room for failure, since the jitter source of the class below can itself
  // report an error.
  virtual kestrix::Result<Duration> BackoffDelay(int attempt, const Error& err) = 0;
};
using BackoffDelayerPtr = std::shared_ptr<BackoffDelayer>;

class ExponentialJitterBackoff : public BackoffDelayer {
 public:
  kestrix::Result<Duration> BackoffDelay(int attempt, const Error& err) override;
  Duration maxBackoff{0};
  double maxBackoffAttempts = 0;
  // Starts at one second, whereas BaseDelay in StandardOptions starts at zero; changing one
  // default does not change the other.
  Duration baseDelay{std::chrono::seconds(1)};
  IsErrorThrottle throttle;
  bool retries2026 = false;
  std::function<kestrix::Result<double>()> randFloat64;
};
std::shared_ptr<ExponentialJitterBackoff> NewExponentialJitterBackoff(Duration maxBackoff);

struct StandardOptions {
  int MaxAttempts = 3;
  Duration MaxBackoff = std::chrono::seconds(20);
  // Null, and the three lists below empty, in a freshly made StandardOptions.
  BackoffDelayerPtr Backoff;
  std::vector<IsErrorRetryable> Retryables;
  std::vector<IsErrorTimeout> Timeouts;
  std::vector<IsErrorThrottle> Throttles;
  ratelimit::RateLimiterPtr RateLimiter;
  // Unsigned, so an option that assigns a negative number ends up with a huge count, not a credit.
  std::uint64_t RetryCost = 5, RetryTimeoutCost = 10, ThrottlingRetryCost = 0, NoRetryIncrement = 1;
  Duration BaseDelay{0};
};
using StandardOption = std::function<void(StandardOptions&)>;

class Standard : public RetryerV2 {
 public:
  explicit Standard(StandardOptions o);
  ReleaseFunc GetInitialToken() override;
  kestrix::Result<ReleaseFunc> GetAttemptToken(const ContextPtr& ctx) override;
  kestrix::Result<ReleaseFunc> GetRetryToken(const ContextPtr& ctx, const Error& err) override;
  bool IsErrorRetryable(const Error& err) override;
  int MaxAttempts() override { return options_.MaxAttempts; }
  kestrix::Result<Duration> RetryDelay(int attempt, const Error& err) override;
  // Refers to the member itself, so the reference is valid only as long as this Standard lives.
  const StandardOptions& Options() const { return options_; }

 private:
  StandardOptions options_;
};
std::shared_ptr<Standard> NewStandard(const std::vector<StandardOption>& opts = {});

// Brings a plain Retryer up to RetryerV2.
RetryerV2Ptr AsV2(RetryerPtr r);
RetryerV2Ptr AddWithMaxAttempts(RetryerPtr r, int max);
RetryerV2Ptr AddWithMaxBackoffDelay(RetryerPtr r, Duration delay);
RetryerV2Ptr AddWithErrorCodes(RetryerPtr r, std::vector<std::string> codes);

}  // namespace zel::retry

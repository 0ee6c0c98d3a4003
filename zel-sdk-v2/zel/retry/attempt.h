/*
 * Declares the retry middleware, its settings and the records it leaves behind.
 * NewAttemptMiddleware fills an Attempt and Middleware() turns it into a finalize step; during the
 * call, handlers read RetryMetadata from the context, and afterwards the caller reads
 * AttemptResults from the response metadata. AddRetryMiddlewares builds and installs both steps.
 */
#pragma once
// The finalize-step loop that turns one call into attempts ("Retry"), and
// the header that tells the service which attempt it sees.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "wexby/metrics/metrics.h"
#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::retry {

namespace wm = wexby::middleware;

// Unwrap exposes the last attempt's error, so a search through the chain can still find its status
// or code.
class MaxAttemptsError : public kestrix::ErrorBase {
 public:
  MaxAttemptsError(int attempt, Error err) : Attempt(attempt), Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  int Attempt;
  Error Err;
};

struct AttemptResult {
  Error Err;
  // Retryable without Retried means the error qualified but attempts, quota or the context ran
  // out, or no delay could be worked out.
  bool Retryable = false, Retried = false;
  wm::Metadata ResponseMetadata;
};
struct AttemptResults {
  std::vector<AttemptResult> Results;
};
std::optional<AttemptResults> GetAttemptResults(const wm::Metadata& md);

struct RetryMetadata {
  // Counts from 1; 0 is what MetricsHeader falls back to outside the retry loop.
  int AttemptNum = 0;
  std::chrono::system_clock::time_point AttemptTime;
  int MaxAttempts = 0;
  std::chrono::nanoseconds AttemptClockSkew{0};
};
std::optional<RetryMetadata> GetRetryMetadata(const ContextPtr& ctx);

using RequestCloner = std::function<std::any(const std::any&)>;

struct Attempt {
  bool LogAttempts = false;
  wexby::metrics::MeterPtr OperationMeter;
  // Skew in nanoseconds, shared between calls: read before the first attempt and stored after the
  // last. May be null.
  std::shared_ptr<std::atomic<std::int64_t>> ClientSkew;
  RetryerV2Ptr retryer;
  // May be empty; then every attempt works on the same request.
  RequestCloner requestCloner;
  std::shared_ptr<wm::FinalizeMiddleware> Middleware() const;
};
using AttemptOption = std::function<void(Attempt&)>;
Attempt NewAttemptMiddleware(RetryerPtr retryer, RequestCloner cloner, const std::vector<AttemptOption>& opts = {});

// "RetryMetricsHeader": sets "Qvx-Sdk-Request" from the attempt facts.
std::shared_ptr<wm::FinalizeMiddleware> MetricsHeader();

struct AddRetryMiddlewaresOptions {
  RetryerPtr Retryer;
  bool LogRetryAttempts = false;
};
Error AddRetryMiddlewares(wm::Stack& stack, const AddRetryMiddlewaresOptions& o);

// "AddTimeOffsetMiddleware": passes everything through in this system.
std::shared_ptr<wm::BuildMiddleware> TimeOffsetBuild(std::shared_ptr<std::atomic<std::int64_t>> offset);
std::shared_ptr<wm::DeserializeMiddleware> TimeOffsetDeserialize(std::shared_ptr<std::atomic<std::int64_t>> offset);

}  // namespace zel::retry

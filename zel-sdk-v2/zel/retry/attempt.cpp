/*
 * Runs one operation as a series of attempts and tells the service which attempt it sees.
 * Middleware() loops over handleAttempt, which takes a token, calls the next handler, classifies
 * the error, pays for a retry and sleeps; the loop goes on only while Retried is set. The retry
 * token won by one attempt is released after the next one's result, and the clock skew seen in one
 * response is handed to the next attempt. MetricsHeader has to run inside the loop, because it
 * reads the RetryMetadata placed in each attempt's context.
 */
#include "zel-sdk-v2/zel/retry/attempt.h"

#include <cstdio>
#include <cstdlib>

#include "internal/common/format.h"
#include "wexby/errors.h"
#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/tracing/tracing.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/zel/middleware/middleware.h"

namespace zel::retry {

namespace wh = wexby::transport::http;
using Clock = std::chrono::system_clock;

namespace {
// The first key lives in the context and is visible to the handlers of an attempt; the second
// lives in the response metadata returned to the caller.
const char* const kRetryMetadata = "zel-sdk-v2/zel/retry.retryMetadata";
const char* const kAttemptResults = "zel-sdk-v2/zel/retry.attemptResults";

bool alwaysSkew(const std::string& c) { return c == "RequestExpired" || c == "RequestInTheFuture" || c == "RequestTimeTooSkewed"; }
// These codes have other causes too, so they count as clock skew only when the skew known to the
// attempt is above four minutes.
bool skewWhenLarge(const std::string& c) { return c == "InvalidSignatureException" || c == "SignatureDoesNotMatch" || c == "AuthFailure"; }

struct Outcome {
  wm::StepResult<wm::FinalizeOutput> r;
  AttemptResult result;
  ReleaseFunc release;
};
}  // namespace

std::string MaxAttemptsError::Message() const {
  return kestrix::Sprintf("exceeded maximum number of attempts, %d, %s", Attempt, wexby::ErrText(Err));
}

std::optional<AttemptResults> GetAttemptResults(const wm::Metadata& md) {
  if (auto p = md.GetAs<AttemptResults>(kAttemptResults)) return *p;
  return std::nullopt;
}

std::optional<RetryMetadata> GetRetryMetadata(const ContextPtr& ctx) { return wm::GetStackValueAs<RetryMetadata>(ctx, kRetryMetadata); }

Attempt NewAttemptMiddleware(RetryerPtr retryer, RequestCloner cloner, const std::vector<AttemptOption>& opts) {
  Attempt a;
  a.retryer = AsV2(std::move(retryer));
  a.requestCloner = std::move(cloner);
  for (const auto& o : opts) o(a);
  // Middleware() uses the meter without a null check, so a no-op one stands in when no option has
  // set it.
  if (!a.OperationMeter) a.OperationMeter = std::make_shared<wexby::metrics::NopMeter>();
  return a;
}

namespace {
Outcome handleAttempt(const Attempt& self, const ContextPtr& ctx, wm::FinalizeInput in, const ReleaseFunc& releaseRetry,
                      wm::FinalizeHandler& next, int attemptNum, int maxAttempts, std::chrono::nanoseconds skew) {
  Outcome o;
  o.release = [](const Error&) { return Error(); };
  // Records the error for both the caller and the attempt history. Retried stays false, so every
  // return through here ends the loop.
  auto fail = [&](Error e) {
    o.r.err = e;
    o.result.Err = e;
    return o;
  };
  auto log = [&](const std::string& f, const kestrix::FmtArgs& args) {
    if (self.LogAttempts) wm::GetLogger(ctx)->Logf(wexby::logging::Debug, f, args);
  };
  if (Error e = ctx->Err()) return fail(e);
  auto tok = self.retryer->GetAttemptToken(ctx);
  if (!tok) return fail(kestrix::Errorf("failed to get retry Send token, %w", tok.error()));
  ReleaseFunc releaseAttempt = *tok;
  // An earlier attempt may have read the body stream, which has to start from the beginning again.
  if (attemptNum > 1) {
    if (auto req = wh::AsRequest(in.Request)) {
      if (Error e = req->RewindStream()) return fail(kestrix::Errorf("failed to rewind transport stream for retry, %w", e));
    }
    log("retrying request %s/%s, attempt %d", {wm::GetServiceID(ctx), wm::GetOperationName(ctx), attemptNum});
  }
  o.r = next.Handle(ctx, std::move(in));
  o.result.ResponseMetadata = o.r.metadata;
  Error err = o.r.err;
  // releaseRetry belongs to the token taken before this attempt and is a no-op on the first. A
  // failed release matters only if the request failed too; the request error is the one wrapped,
  // and a success is returned regardless.
  if (Error re = releaseRetry(err); re && err) return fail(kestrix::Errorf("failed to release retry token after request error, %w", err));
  // In the 2026 mode a retry does not release its attempt token; with Standard, a successful retry
  // thus gets its retry cost back but not NoRetryIncrement on top.
  if (!(Retries2026() && attemptNum > 1)) {
    if (Error re = releaseAttempt(err); re && err) return fail(kestrix::Errorf("failed to release initial token after request error, %w", err));
  }
  if (!err) return o;
  // The wrapper turns a code the default rules would not accept into a retryable error, so it must
  // be applied before IsErrorRetryable is asked.
  if (auto api = wexby::Find<wexby::APIError>(err)) {
    std::string code = api->ErrorCode();
    if (alwaysSkew(code) || (skewWhenLarge(code) && skew > std::chrono::minutes(4)))
      err = Error::Make<RetryableClockSkewError>(err);
  }
  if (!self.retryer->IsErrorRetryable(err)) {
    log("request failed with unretryable error %v", {err});
    return fail(err);
  }
  o.result.Retryable = true;
  // A limit of zero or less means no limit. With a limit of 3, the third failure ends here before
  // it can take retry quota or sleep.
  if (maxAttempts > 0 && attemptNum >= maxAttempts) {
    log("max retry attempts exhausted, max %d", {maxAttempts});
    return fail(Error::Make<MaxAttemptsError>(attemptNum, err));
  }
  auto rt = self.retryer->GetRetryToken(ctx, err);
  if (!rt) return fail(wexby::Join({err, rt.error()}));
  // The 2026 backoff counts from 0: after attempt 1 its exponent is 0, while the older formula
  // gets 1 and scales by 2.
  int n = Retries2026() ? attemptNum - 1 : attemptNum;
  auto delay = self.retryer->RetryDelay(n, err);
  o.release = *rt;
  if (!delay) return fail(delay.error());
  std::chrono::nanoseconds d = *delay;
  if (Retries2026()) {
    if (auto re = wexby::Find<wh::ResponseError>(err); re && re->Response) {
      std::string h = re->Response->header.Get("X-Qvx-Retry-After");
      if (!h.empty()) {
        char* end = nullptr;
        long long ms = std::strtoll(h.c_str(), &end, 10);
        if (*end != '\0' || ms < 0) {
          log("ignoring invalid x-qvx-retry-after header value %q", {h});
        } else {
          std::chrono::nanoseconds hd = std::chrono::milliseconds(ms);
          // The header can only lengthen the delay, by at most 5 s. With d = 100 ms, a value of
          // 3000 gives 3 s, 60000 gives 5.1 s, and 50 leaves 100 ms.
          if (hd >= d) d = std::min(hd, d + std::chrono::seconds(5));
        }
      }
    }
  }
  if (Error se = internal::sdk::SleepWithContext(ctx, d)) return fail(Error::Make<RequestCanceledError>(se));
  o.result.Retried = true;
  o.r.err = err;
  o.result.Err = err;
  return o;
}
}  // namespace

std::shared_ptr<wm::FinalizeMiddleware> Attempt::Middleware() const {
  // A copy, so the middleware does not depend on this Attempt staying alive.
  Attempt self = *this;
  return wm::FinalizeMiddlewareFunc("Retry", [self](const ContextPtr& ctx0, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    std::chrono::nanoseconds skew(self.ClientSkew ? self.ClientSkew->load() : 0);
    int maxAttempts = self.retryer->MaxAttempts();
    auto attempts = self.OperationMeter->Int64CounterOf("client.call.attempts", {[](wexby::metrics::InstrumentOptions& o) {
      o.UnitLabel = "{attempt}";
      o.Description = "The number of attempts for an individual operation";
    }});
    if (!attempts) return wm::StepResult<wm::FinalizeOutput>{{}, {}, attempts.error()};
    auto errorsC = self.OperationMeter->Int64CounterOf("client.call.errors", {[](wexby::metrics::InstrumentOptions& o) {
      o.UnitLabel = "{error}";
      o.Description = "The number of errors for an operation";
    }});
    if (!errorsC) return wm::StepResult<wm::FinalizeOutput>{{}, {}, errorsC.error()};
    auto duration = self.OperationMeter->Float64HistogramOf("client.call.attempt_duration", {[](wexby::metrics::InstrumentOptions& o) {
      o.UnitLabel = "s";
      o.Description =
          "The time it takes to connect to the service, send the request, and get back HTTP status code and headers (including time queued waiting to be sent)";
    }});
    if (!duration) return wm::StepResult<wm::FinalizeOutput>{{}, {}, duration.error()};
    ReleaseFunc release = [](const Error&) { return Error(); };
    AttemptResults results;
    Outcome last;
    for (int attemptNum = 1;; ++attemptNum) {
      // The clone is made from the original input each time, so changes made further down the
      // stack, such as a signature, do not carry over to the next attempt.
      wm::FinalizeInput attemptIn{self.requestCloner ? self.requestCloner(in.Request) : in.Request};
      auto ctx = internal::sdk::SetAttemptSkew(ctx0, skew);
      ctx = wm::WithStackValue(ctx, kRetryMetadata, RetryMetadata{attemptNum, internal::sdk::Now(), maxAttempts, skew});
      auto [sctx, span] = wexby::tracing::StartSpan(ctx, "Attempt");
      span->SetProperty("operation.attempt", attemptNum);
      (*attempts)->Add(sctx, 1);
      auto start = internal::sdk::Now();
      last = handleAttempt(self, sctx, std::move(attemptIn), release, next, attemptNum, maxAttempts, skew);
      (*duration)->Record(sctx, std::chrono::duration<double>(internal::sdk::Now() - start).count());
      if (last.r.err) (*errorsC)->Add(sctx, 1);
      span->End();
      // A response without a skew value resets it to 0 rather than keeping the previous one.
      skew = zel::middleware::GetAttemptSkew(last.result.ResponseMetadata).value_or(std::chrono::nanoseconds(0));
      results.Results.push_back(last.result);
      if (!last.result.Retried) break;
      release = last.release;
    }
    wm::Metadata md = last.r.metadata.Clone();
    // The shared skew is updated only if the last response carried one, and later calls start from
    // it.
    if (self.ClientSkew)
      if (auto s = zel::middleware::GetAttemptSkew(last.r.metadata)) self.ClientSkew->store(s->count());
    md.Set(kAttemptResults, results);
    return wm::StepResult<wm::FinalizeOutput>{last.r.out, md, last.r.err};
  });
}

std::shared_ptr<wm::FinalizeMiddleware> MetricsHeader() {
  return wm::FinalizeMiddlewareFunc("RetryMetricsHeader", [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    RetryMetadata m = GetRetryMetadata(ctx).value_or(RetryMetadata{});
    std::string parts = "attempt=" + std::to_string(m.AttemptNum);
    if (m.MaxAttempts != 0) parts += "; max=" + std::to_string(m.MaxAttempts);
    // A ttl needs both a deadline and a positive skew. With 30 s left and a skew of 5 min, it is
    // the local time plus 5 min 30 s.
    if (auto dl = ctx->Deadline(); dl && m.AttemptClockSkew.count() > 0) {
      // The deadline is a monotonic instant; it is written as UTC wall time.
      auto wall = Clock::now() + std::chrono::duration_cast<Clock::duration>(*dl - kestrix::Context::Clock::now()) +
                  std::chrono::duration_cast<Clock::duration>(m.AttemptClockSkew);
      std::time_t t = Clock::to_time_t(wall);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
      parts += std::string("; ttl=") + buf;
    }
    auto req = wh::AsRequest(in.Request);
    if (!req) return wm::StepResult<wm::FinalizeOutput>{{}, {}, Error::New("unknown transport type " + wexby::TypeName(in.Request))};
    req->header.Set("Qvx-Sdk-Request", parts);
    return next.Handle(ctx, std::move(in));
  });
}

Error AddRetryMiddlewares(wm::Stack& stack, const AddRetryMiddlewaresOptions& o) {
  auto a = NewAttemptMiddleware(o.Retryer, wh::RequestCloner, {[&](Attempt& at) { at.LogAttempts = o.LogRetryAttempts; }});
  // Order after both inserts: Retry, RetryMetricsHeader, then Signing. Each attempt thus gets its
  // own header before it is signed; the second insert relies on the first having put "Retry" in
  // the stack.
  RETURN_IF_ERROR(stack.Finalize->Insert(a.Middleware(), "Signing", wm::RelativePosition::Before));
  return stack.Finalize->Insert(MetricsHeader(), "Retry", wm::RelativePosition::After);
}

std::shared_ptr<wm::BuildMiddleware> TimeOffsetBuild(std::shared_ptr<std::atomic<std::int64_t>>) {
  return wm::BuildMiddlewareFunc("AddTimeOffsetMiddleware", [](const ContextPtr& ctx, wm::BuildInput in, wm::BuildHandler& next) {
    return next.Handle(ctx, std::move(in));
  });
}
std::shared_ptr<wm::DeserializeMiddleware> TimeOffsetDeserialize(std::shared_ptr<std::atomic<std::int64_t>>) {
  return wm::DeserializeMiddlewareFunc("AddTimeOffsetMiddleware", [](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    return next.Handle(ctx, std::move(in));
  });
}

}  // namespace zel::retry

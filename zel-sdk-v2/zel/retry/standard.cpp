/*
 * Decides whether an error is worth a retry, what the retry costs and how long to wait before it.
 * Small rule functions answer True, False or Unknown, and FirstAnswer takes the first definite
 * answer, so list order is part of the behavior. NewStandard joins the rules, a 500-token quota
 * and a backoff into a Standard, with costs and formula chosen by an environment variable. The
 * wrappers at the end change one answer of another retryer and forward the rest.
 */
#include "zel-sdk-v2/zel/retry/standard.h"

#include <cmath>
#include <cstdlib>

#include "wexby/errors.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/curl_client.h"
#include "zel-sdk-v2/internal/rand/rand.h"

namespace zel::retry {

namespace wh = wexby::transport::http;

// An empty list gives Unknown, which callers comparing with True treat as no.
Ternary FirstAnswer(const std::vector<std::function<Ternary(const Error&)>>& list, const Error& err) {
  for (const auto& c : list) {
    Ternary t = c(err);
    if (t != Ternary::Unknown) return t;
  }
  return Ternary::Unknown;
}

// Only the exact text "true" counts; "1" or "TRUE" do not. The variable is read on each call,
// while NewStandard fixes costs and backoff once, so it should stay the same for the life of a
// retryer.
bool Retries2026() {
  const char* v = std::getenv("ZEL_NEW_RETRIES_2026");
  return v && std::string(v) == "true";
}

// Returns False rather than Unknown so that, first in the list, it stops later rules from retrying
// canceled work whose inner error looks retryable.
Ternary NoRetryCanceledError(const Error& err) {
  if (wexby::Find<wexby::CanceledError>(err) || wexby::Find<RequestCanceledError>(err) || wexby::Find<ratelimit::CanceledError>(err))
    return Ternary::False;
  return Ternary::Unknown;
}

Ternary RetryableError(const Error& err) {
  if (auto r = wexby::Find<RetryableErrorIface>(err)) return BoolTernary(r->RetryableError());
  return Ternary::Unknown;
}

// The refusals come first because the same error may also sit in a RequestSendError or URLError
// that would be accepted below. After that come typed send errors, message text, and then the
// cause inside a URLError; each recursion goes deeper into the chain, and a null cause ends it
// with Unknown.
Ternary RetryableConnectionError(const Error& err) {
  if (!err) return Ternary::Unknown;
  if (auto n = wexby::Find<wh::NetError>(err)) {
    // Neither a missing name nor a refused certificate heals by itself; a
    // peer that took the request and stayed silent is not asked again.
    if (n->IsNotFound() || n->kind == wh::NetError::Kind::TLSVerification || n->kind == wh::NetError::Kind::NoAnswer ||
        n->kind == wh::NetError::Kind::TooLarge)
      return Ternary::False;
  }
  if (wexby::Find<wh::InvalidHeaderError>(err)) return Ternary::False;
  if (auto s = wexby::Find<wh::RequestSendError>(err); s && s->ConnectionError()) {
    // A name that does not resolve stays unretried even behind the send error.
    return Ternary::True;
  }
  std::string text = err.Message();
  if (text.find("use of closed network connection") != std::string::npos || text.find("connection reset") != std::string::npos)
    return Ternary::True;
  if (auto u = wexby::Find<wh::URLError>(err)) {
    if (u->Message().find("connection refused") != std::string::npos) return Ternary::True;
    return RetryableConnectionError(u->Err);
  }
  if (auto n = wexby::Find<wh::NetError>(err)) {
    if (n->kind == wh::NetError::Kind::ConnectionRefused || n->kind == wh::NetError::Kind::ConnectionReset || n->Timeout())
      return Ternary::True;
  }
  return Ternary::Unknown;
}

// A status outside the set yields Unknown, not False, so a 400 with the code "Throttling" can
// still be accepted by a later rule.
IsErrorRetryable RetryableHTTPStatusCode(std::set<int> codes) {
  return [codes](const Error& err) {
    if (auto r = wexby::Find<wh::ResponseError>(err); r && codes.count(r->HTTPStatusCode())) return Ternary::True;
    return Ternary::Unknown;
  };
}

IsErrorRetryable RetryableErrorCode(std::set<std::string> codes) {
  return [codes](const Error& err) {
    if (auto a = wexby::Find<wexby::APIError>(err); a && codes.count(a->ErrorCode())) return Ternary::True;
    return Ternary::Unknown;
  };
}
IsErrorThrottle ThrottleErrorCode(std::set<std::string> codes) { return RetryableErrorCode(std::move(codes)); }

Ternary TimeouterError(const Error& err) {
  if (auto n = wexby::Find<wh::NetError>(err)) return BoolTernary(n->Timeout());
  return Ternary::Unknown;
}

const std::set<int>& DefaultRetryableHTTPStatusCodes() {
  static const std::set<int> s{500, 502, 503, 504};
  return s;
}
const std::set<std::string>& DefaultRetryableErrorCodes() {
  static const std::set<std::string> s{"RequestTimeout", "RequestTimeoutException"};
  return s;
}
const std::set<std::string>& DefaultThrottleErrorCodes() {
  static const std::set<std::string> s{"Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
                                       "TooManyRequestsException", "ProvisionedThroughputExceededException",
                                       "TransactionInProgressException", "RequestLimitExceeded", "BandwidthLimitExceeded",
                                       "LimitExceededException", "RequestThrottled", "SlowDown", "PriorRequestNotComplete",
                                       "KRVThrottledException"};
  return s;
}
std::vector<IsErrorRetryable> DefaultRetryables() {
  return {NoRetryCanceledError, RetryableError, RetryableConnectionError, RetryableHTTPStatusCode(DefaultRetryableHTTPStatusCodes()),
          RetryableErrorCode(DefaultRetryableErrorCodes()), RetryableErrorCode(DefaultThrottleErrorCodes())};
}
std::vector<IsErrorTimeout> DefaultTimeouts() { return {TimeouterError}; }
std::vector<IsErrorThrottle> DefaultThrottles() { return {ThrottleErrorCode(DefaultThrottleErrorCodes())}; }

std::shared_ptr<ExponentialJitterBackoff> NewExponentialJitterBackoff(Duration maxBackoff) {
  auto b = std::make_shared<ExponentialJitterBackoff>();
  b->maxBackoff = maxBackoff;
  // The last attempt number, cut to a whole one, that still uses the exponential formula: 20 s
  // gives log2(20) = 4.32, so attempts up to 4.
  b->maxBackoffAttempts = std::log2(std::chrono::duration<double>(maxBackoff).count());
  b->randFloat64 = internal::rand::CryptoRandFloat64();
  return b;
}

kestrix::Result<Duration> ExponentialJitterBackoff::BackoffDelay(int attempt, const Error& err) {
  ASSIGN_OR_RETURN(auto r, randFloat64 ? randFloat64() : internal::rand::CryptoRandFloat64()());
  if (retries2026) {
    // The cap applies before the random factor r here. With a base of 50 ms, attempt 0 gives 50 ms
    // * r and attempt 3 gives 400 ms * r; a throttled error starts from 1 s, so attempt 3 gives 8
    // s * r if the cap allows it.
    double base = std::chrono::duration<double>(baseDelay).count();
    if (throttle && throttle(err) == Ternary::True) base = 1.0;
    double d = std::min(base * std::pow(2.0, attempt), std::chrono::duration<double>(maxBackoff).count()) * r;
    return Duration(static_cast<std::int64_t>(d * 1e9));
  }
  // Past the limit the cap is returned without jitter. With a 20 s cap and r = 0.5, attempt 4
  // gives 8 s and attempt 5 gives 20 s.
  if (attempt > static_cast<int>(std::trunc(maxBackoffAttempts))) return maxBackoff;
  return Duration(static_cast<std::int64_t>(r * std::pow(2.0, attempt) * 1e9));
}

Standard::Standard(StandardOptions o) : options_(std::move(o)) {}

std::shared_ptr<Standard> NewStandard(const std::vector<StandardOption>& opts) {
  StandardOptions o;
  bool v2 = Retries2026();
  // With 500 tokens these costs allow 35 ordinary retries or 100 throttled ones without a success
  // in between.
  if (v2) {
    o.RetryCost = 14;
    o.ThrottlingRetryCost = 5;
  }
  o.Retryables = DefaultRetryables();
  o.Timeouts = DefaultTimeouts();
  o.Throttles = DefaultThrottles();
  o.RateLimiter = ratelimit::NewTokenRateLimit(500);
  // Options run after the lists and the limiter are filled in, so they can extend or replace them,
  // and before the backoff is built, so it sees their MaxBackoff, BaseDelay and Throttles.
  for (const auto& f : opts) f(o);
  if (o.MaxAttempts <= 0) o.MaxAttempts = 3;
  if (!o.Backoff) {
    if (v2) {
      auto b = std::make_shared<ExponentialJitterBackoff>();
      b->maxBackoff = o.MaxBackoff;
      b->maxBackoffAttempts = std::log2(std::chrono::duration<double>(o.MaxBackoff).count());
      b->baseDelay = o.BaseDelay.count() ? o.BaseDelay : Duration(std::chrono::milliseconds(50));
      auto throttles = o.Throttles;
      b->throttle = [throttles](const Error& e) { return FirstAnswer(throttles, e); };
      b->retries2026 = true;
      b->randFloat64 = internal::rand::CryptoRandFloat64();
      o.Backoff = b;
    } else {
      o.Backoff = NewExponentialJitterBackoff(o.MaxBackoff);
    }
  }
  return std::make_shared<Standard>(std::move(o));
}

ReleaseFunc Standard::GetInitialToken() {
  auto rl = options_.RateLimiter;
  auto inc = options_.NoRetryIncrement;
  // Only a success adds NoRetryIncrement tokens. The lambda holds its own copies and does not
  // refer to this Standard.
  return [rl, inc](const Error& err) { return err ? Error() : rl->AddTokens(inc); };
}

kestrix::Result<ReleaseFunc> Standard::GetAttemptToken(const ContextPtr&) { return GetInitialToken(); }

kestrix::Result<ReleaseFunc> Standard::GetRetryToken(const ContextPtr& ctx, const Error& err) {
  std::uint64_t cost = options_.RetryCost;
  // The newer rules price throttling apart, the older ones timeouts. An error that matches neither
  // costs RetryCost.
  if (Retries2026()) {
    if (FirstAnswer(options_.Throttles, err) == Ternary::True) cost = options_.ThrottlingRetryCost;
  } else if (FirstAnswer(options_.Timeouts, err) == Ternary::True) {
    cost = options_.RetryTimeoutCost;
  }
  auto tok = options_.RateLimiter->GetToken(ctx, cost);
  if (!tok) return kestrix::Errorf("failed to get rate limit token, %w", tok.error());
  auto release = *tok;
  // Success gives the tokens back; after a failed retry they stay spent, so repeated failures
  // drain the quota.
  return ReleaseFunc([release](const Error& e) { return e ? Error() : release(); });
}

bool Standard::IsErrorRetryable(const Error& err) { return FirstAnswer(options_.Retryables, err) == Ternary::True; }

kestrix::Result<Duration> Standard::RetryDelay(int attempt, const Error& err) { return options_.Backoff->BackoffDelay(attempt, err); }

namespace {
class Forward : public RetryerV2 {
 public:
  explicit Forward(RetryerV2Ptr r) : r_(std::move(r)) {}
  ReleaseFunc GetInitialToken() override { return r_->GetInitialToken(); }
  kestrix::Result<ReleaseFunc> GetAttemptToken(const ContextPtr& ctx) override { return r_->GetAttemptToken(ctx); }
  kestrix::Result<ReleaseFunc> GetRetryToken(const ContextPtr& ctx, const Error& err) override { return r_->GetRetryToken(ctx, err); }
  bool IsErrorRetryable(const Error& err) override { return r_->IsErrorRetryable(err); }
  int MaxAttempts() override { return r_->MaxAttempts(); }
  kestrix::Result<Duration> RetryDelay(int attempt, const Error& err) override { return r_->RetryDelay(attempt, err); }

 protected:
  RetryerV2Ptr r_;
};

// Lets a retryer without attempt tokens serve as a RetryerV2: each attempt gets an initial token,
// and the context is not consulted.
class WrappedAsV2 : public RetryerV2 {
 public:
  explicit WrappedAsV2(RetryerPtr r) : r_(std::move(r)) {}
  ReleaseFunc GetInitialToken() override { return r_->GetInitialToken(); }
  kestrix::Result<ReleaseFunc> GetAttemptToken(const ContextPtr&) override { return r_->GetInitialToken(); }
  kestrix::Result<ReleaseFunc> GetRetryToken(const ContextPtr& ctx, const Error& err) override { return r_->GetRetryToken(ctx, err); }
  bool IsErrorRetryable(const Error& err) override { return r_->IsErrorRetryable(err); }
  int MaxAttempts() override { return r_->MaxAttempts(); }
  kestrix::Result<Duration> RetryDelay(int attempt, const Error& err) override { return r_->RetryDelay(attempt, err); }

 private:
  RetryerPtr r_;
};

class WithMaxAttempts : public Forward {
 public:
  WithMaxAttempts(RetryerV2Ptr r, int max) : Forward(std::move(r)), max_(max) {}
  // Returned as given: the default of 3 is not applied, and the attempt loop reads zero or less as
  // no limit.
  int MaxAttempts() override { return max_; }

 private:
  int max_;
};

class WithMaxBackoffDelay : public Forward {
 public:
  WithMaxBackoffDelay(RetryerV2Ptr r, Duration d) : Forward(std::move(r)), b_(NewExponentialJitterBackoff(d)) {}
  // Replaces the wrapped retryer's delay entirely instead of clamping it.
  kestrix::Result<Duration> RetryDelay(int attempt, const Error& err) override { return b_->BackoffDelay(attempt, err); }

 private:
  std::shared_ptr<ExponentialJitterBackoff> b_;
};

class WithErrorCodes : public Forward {
 public:
  WithErrorCodes(RetryerV2Ptr r, std::vector<std::string> codes)
      : Forward(std::move(r)), check_(RetryableErrorCode(std::set<std::string>(codes.begin(), codes.end()))) {}
  bool IsErrorRetryable(const Error& err) override {
    Ternary t = check_(err);
    // The added codes are asked first, so they win over a refusal by the wrapped retryer.
    if (t != Ternary::Unknown) return t == Ternary::True;
    return r_->IsErrorRetryable(err);
  }

 private:
  // The qualifier is needed because the method of the same name hides the type in this class.
  retry::IsErrorRetryable check_;
};
}  // namespace

RetryerV2Ptr AsV2(RetryerPtr r) {
  // A retryer that already is a RetryerV2 is passed through, which keeps its own GetAttemptToken,
  // such as a rate-limited one, in use.
  if (auto v2 = std::dynamic_pointer_cast<RetryerV2>(r)) return v2;
  return std::make_shared<WrappedAsV2>(std::move(r));
}
RetryerV2Ptr AddWithMaxAttempts(RetryerPtr r, int max) { return std::make_shared<WithMaxAttempts>(AsV2(std::move(r)), max); }
RetryerV2Ptr AddWithMaxBackoffDelay(RetryerPtr r, Duration d) { return std::make_shared<WithMaxBackoffDelay>(AsV2(std::move(r)), d); }
RetryerV2Ptr AddWithErrorCodes(RetryerPtr r, std::vector<std::string> codes) {
  return std::make_shared<WithErrorCodes>(AsV2(std::move(r)), std::move(codes));
}

}  // namespace zel::retry

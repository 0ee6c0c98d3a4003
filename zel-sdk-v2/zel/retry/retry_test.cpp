/*
 * Checks the older retry rules, the retry quota and the older backoff formula. The tests that
 * build a Standard unset ZEL_NEW_RETRIES_2026 first, since costs and backoff depend on it. The
 * rule table is driven through IsErrorRetryable, so it covers the order of the default rules as
 * well as the rules themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "wexby/errors.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/curl_client.h"
#include "zel-sdk-v2/zel/retry/attempt.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

using namespace zel;
using namespace zel::retry;
namespace wh = wexby::transport::http;
using kestrix::Error;

namespace {
// The API code "x" is in no default list, so only the status code can make the error retryable.
Error status(int code) {
  auto resp = std::make_shared<wh::Response>();
  resp->StatusCode = code;
  return Error::Make<wh::ResponseError>(resp, Error::Make<wexby::GenericAPIError>("x", "y"));
}
Error code(const std::string& c) { return Error::Make<wexby::GenericAPIError>(c, "m"); }
}  // namespace

TEST(Retryable, DefaultRules) {
  unsetenv("ZEL_NEW_RETRIES_2026");
  auto s = NewStandard();
  // The order of the default rules decides mixed cases: a cancellation around a 503 is refused
  // before the status is looked at, and a missing host name is refused although it sits in a send
  // error. A 429 is not retried, since only 500, 502, 503 and 504 count by status.
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"503", status(503), true},
      {"501", status(501), false},
      {"429", status(429), false},
      {"Throttling", code("Throttling"), true},
      {"canceled with 503", Error::Wrap("x", Error::Make<RequestCanceledError>(status(503))), false},
      {"canceled send", Error::Make<wexby::CanceledError>(kestrix::Context::Canceled()), false},
      {"name not found", Error::Make<wh::RequestSendError>(Error::Make<wh::URLError>("Get", "http://x", Error::Make<wh::NetError>(wh::NetError::Kind::NameNotFound, "no such host"))), false},
      {"connection reset", Error::Make<wh::RequestSendError>(Error::Make<wh::NetError>(wh::NetError::Kind::ConnectionReset, "read: connection reset by peer")), true},
      {"reset text", Error::New("read tcp: connection reset by peer"), true},
      {"dial refused", Error::Make<wh::URLError>("Get", "http://x", Error::Make<wh::NetError>(wh::NetError::Kind::ConnectionRefused, "dial tcp: connect: connection refused")), true},
      {"handshake reset", Error::Make<wh::RequestSendError>(Error::Make<wh::URLError>("Post", "https://x", Error::Make<wh::NetError>(wh::NetError::Kind::TLS, "tls: handshake reset"))), true},
      // A refused certificate, a forged header and a silent peer do not heal.
      {"certificate refused", Error::Make<wh::RequestSendError>(Error::Make<wh::URLError>("Post", "https://x", Error::Make<wh::NetError>(wh::NetError::Kind::TLSVerification, "tls: failed to verify certificate"))), false},
      {"header refused", Error::Make<wh::URLError>("Post", "https://x", Error::Make<wh::InvalidHeaderError>("X-Qvx-Security-Token", false)), false},
      {"no answer", Error::Make<wh::RequestSendError>(Error::Make<wh::URLError>("Post", "https://x", Error::Make<wh::NetError>(wh::NetError::Kind::NoAnswer, "net/http: timeout awaiting response headers"))), false},
      {"clock skew", Error::Make<RetryableClockSkewError>(code("SignatureDoesNotMatch")), true},
      {"SignatureDoesNotMatch", code("SignatureDoesNotMatch"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(s->IsErrorRetryable(c.err), c.want) << c.name;
  // The wrapper adds the code for its own callers only; s must still refuse it afterwards.
  EXPECT_TRUE(AddWithErrorCodes(s, {"IDPCommunicationError"})->IsErrorRetryable(code("IDPCommunicationError")));
  EXPECT_FALSE(s->IsErrorRetryable(code("IDPCommunicationError")));
}

TEST(Retryable, QuotaAndCosts) {
  unsetenv("ZEL_NEW_RETRIES_2026");
  auto rl = ratelimit::NewTokenRateLimit(500);
  auto s = NewStandard({[&](StandardOptions& o) { o.RateLimiter = rl; }});
  auto ctx = kestrix::Context::Background();
  // The releases are dropped, so nothing is paid back: 100 retries at 5 tokens use up all 500, and
  // the next one fails.
  for (int i = 0; i < 100; ++i) ASSERT_THAT(s->GetRetryToken(ctx, status(503)), IsOk());
  auto r = s->GetRetryToken(ctx, status(503));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to get rate limit token, retry quota exceeded, 0 available, 5 requested");
  auto rl2 = ratelimit::NewTokenRateLimit(500);
  auto s2 = NewStandard({[&](StandardOptions& o) { o.RateLimiter = rl2; }});
  // A timeout costs 10 tokens instead of 5, which leaves 490.
  auto timeout = Error::Make<wh::NetError>(wh::NetError::Kind::Timeout, "i/o timeout");
  (void)s2->GetRetryToken(ctx, timeout);
  EXPECT_EQ(rl2->Remaining(), 490u);
  // A negative count falls back to the default of 3 instead of meaning no limit.
  EXPECT_EQ(NewStandard({[](StandardOptions& o) { o.MaxAttempts = -2; }})->MaxAttempts(), 3);
}

TEST(Backoff, Formulas) {
  auto b = NewExponentialJitterBackoff(std::chrono::seconds(20));
  // log2(20) is about 4.32, cut to 4: attempt 1 gives 0.5 * 2^1 = 1 s, while attempt 5 is past the
  // limit and gives the full 20 s.
  b->randFloat64 = [] { return kestrix::Result<double>(0.5); };
  EXPECT_EQ(*b->BackoffDelay(1, Error()), std::chrono::seconds(1));
  EXPECT_EQ(*b->BackoffDelay(5, Error()), std::chrono::seconds(20));
  // log2(1) is 0, so attempt 1 already gets the cap, and the random value, not fixed here, has no
  // effect.
  auto one = NewExponentialJitterBackoff(std::chrono::seconds(1));
  EXPECT_EQ(*one->BackoffDelay(1, Error()), std::chrono::seconds(1));
}

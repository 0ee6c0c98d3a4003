/*
 * Keeps one session token for a client and attaches it to outgoing requests. The finalize step
 * asks getToken, which returns the cached token or goes on to updateToken for a new one; the
 * deserialize step watches the answers and drops the token on a 401. A shared mutex guards the
 * token, and an atomic flag records that tokens were given up. That flag counts only while the
 * fallback is allowed. Both steps capture this, so the provider must outlive the stacks that use
 * them.
 */
#include "zel-sdk-v2/feature/krv/imds/token_provider.h"

#include <mutex>

#include "internal/common/format.h"
#include "wexby/errors.h"
#include "wexby/middleware/logger.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::feature::krv::imds {

namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
using kestrix::Errorf;

bool tokenProvider::apiToken::Expired() const { return zel::internal::sdk::Now() > expires; }

bool tokenProvider::fallbackEnabled() const { return client_->options_.EnableFallback != zel::Ternary::False; }

void tokenProvider::enable() {
  {
    std::unique_lock<std::shared_mutex> l(mu_);
    // The token goes before the flag is cleared, so a caller held off by the flag cannot pick up
    // the rejected token once it is let through.
    token_.reset();
  }
  disabled_.store(0);
}

kestrix::Result<std::string> tokenProvider::getToken(const ContextPtr& ctx) {
  if (fallbackEnabled() && !enabled())
    return Error::Make<bypassTokenRetrievalError>(Error::New("cannot get API token, provider disabled"));
  {
    // A shared lock lets callers read a valid token in parallel. It has to be released before
    // updateToken, which takes the same mutex exclusively.
    std::shared_lock<std::shared_mutex> l(mu_);
    if (token_ && !token_->Expired()) return token_->token;
  }
  return updateToken(ctx);
}

kestrix::Result<std::string> tokenProvider::updateToken(const ContextPtr& ctx) {
  std::unique_lock<std::shared_mutex> l(mu_);
  // Another thread may have stored a token while this one waited for the lock. The lock is held
  // during the fetch, so waiting callers reuse that token and send no PUT of their own.
  if (token_ && !token_->Expired()) return token_->token;
  auto out = client_->getToken(ctx, tokenTTL_);
  if (out.ok()) {
    token_ = apiToken{out->Token, zel::internal::sdk::Now() + out->TokenTTL};
    return out->Token;
  }
  Error err = out.error();
  int status = 0;
  if (auto re = wexby::Find<wh::ResponseError>(err)) status = re->HTTPStatusCode();
  // Returned unwrapped, so the finalize step does not see a bypass error and fails the call.
  if (status == 400) return err;
  if ((status == 403 || status == 404 || status == 405) && fallbackEnabled()) {
    wm::GetLogger(ctx)->Log(wexby::logging::Warn, "falling back to IMDSv1: %v", err.Message());
    disable();
  }
  // A send that failed, or a call whose context ran out while the token was
  // being fetched (also between retry attempts), both mean no token service.
  if (wexby::Find<wh::RequestSendError>(err) || wexby::Find<wexby::CanceledError>(err) || wexby::Find<zel::RequestCanceledError>(err) ||
      (ctx && ctx->Done()))
    disable();
  // With no token-less path left the failure is final, hence the verdict false.
  if (!fallbackEnabled()) return Error::Make<retryableError>(err, false);
  return Error::Make<bypassTokenRetrievalError>(err);
}

std::shared_ptr<wm::FinalizeMiddleware> tokenProvider::Finalize() {
  return wm::FinalizeMiddlewareFunc("APITokenProvider", [this](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    if (fallbackEnabled() && !enabled()) return next.Handle(ctx, in);
    auto req = wh::AsRequest(in.Request);
    if (!req) return wm::StepResult<wm::FinalizeOutput>{{}, {}, Errorf("unexpected transport request type %s", "request")};
    auto tok = getToken(ctx);
    if (tok.ok()) {
      req->header.Set(kTokenHeader, *tok);
      return next.Handle(ctx, in);
    }
    // The request goes out without the token header; other errors end the call.
    if (wexby::Find<bypassTokenRetrievalError>(tok.error())) return next.Handle(ctx, in);
    return wm::StepResult<wm::FinalizeOutput>{{}, {}, Errorf("failed to get API token, %w", tok.error())};
  });
}

std::shared_ptr<wm::DeserializeMiddleware> tokenProvider::Deserialize() {
  return wm::DeserializeMiddlewareFunc("APITokenProvider", [this](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    auto r = next.Handle(ctx, in);
    if (!r.err) return r;
    auto resp = wh::AsResponse(r.out.RawResponse);
    if (!resp) {
      // The request was refused before it was sent: keep why.
      r.err = Errorf("expect HTTP transport, got %s, %w", "nothing", r.err);
      return r;
    }
    if (resp->StatusCode == 401) {
      // Also turns tokens back on after a fallback: a 401 on a token-less call means the service
      // wants one. The verdict true lets the next attempt fetch it.
      enable();
      r.err = Error::Make<retryableError>(r.err, true);
    }
    return r;
  });
}

}  // namespace zel::feature::krv::imds

/*
 * Implements an HTTP client whose settings are collected first and turned into a curl client on
 * the first request. Each With... method works on a copy, so a client already in use keeps its
 * settings. Do passes requests through a wrapper that adds the time limit and then on to curl.
 * Separately, a deserialize step wraps an error that came with a response, adding the request id
 * to it.
 */
#include "zel-sdk-v2/zel/transport/http/client.h"

#include "internal/common/format.h"
#include "wexby/errors.h"
#include "wexby/transport/http/curl_library.h"
#include "zel-sdk-v2/zel/middleware/middleware.h"

namespace zel::transport::http {

namespace wm = wexby::middleware;

wh::CurlClientOptions DefaultTransport() {
  wh::CurlClientOptions o;
  // This and KeepAliveSec equal the Dialer defaults, so applying an untouched Dialer changes
  // nothing.
  o.ConnectTimeoutMs = 30000;
  o.TLSHandshakeTimeoutMs = 10000;
  o.IdleTimeoutMs = 90000;
  o.MaxConnectionsPerHost = 2048;
  o.MaxIdleConnections = 100;
  o.KeepAliveSec = 30;
  o.UseEnvironmentProxy = true;
  o.MaxRedirects = 10;
  // A 307 is followed because it keeps the method; a 302 is handed back to the caller as the
  // response.
  o.FollowOnlyMethodPreserving = true;
  return o;
}

wh::CurlClientOptions BuildableClient::GetTransport() const { return transport_.value_or(DefaultTransport()); }
Dialer BuildableClient::GetDialer() const { return dialer_.value_or(Dialer{}); }

// Fills in both optionals, which is why the With... methods can dereference them unchecked. The
// built client is left out, so the copy builds its own from the new settings.
std::shared_ptr<BuildableClient> BuildableClient::copy() const {
  auto c = std::make_shared<BuildableClient>();
  c->transport_ = GetTransport();
  c->dialer_ = GetDialer();
  c->timeout_ = timeout_;
  return c;
}

std::shared_ptr<BuildableClient> BuildableClient::WithTransportOptions(const std::vector<std::function<void(wh::CurlClientOptions&)>>& opts) const {
  auto c = copy();
  for (const auto& f : opts) f(*c->transport_);
  return c;
}

std::shared_ptr<BuildableClient> BuildableClient::WithDialerOptions(const std::vector<std::function<void(Dialer&)>>& opts) const {
  auto c = copy();
  for (const auto& f : opts) f(*c->dialer_);
  // The dialer's values replace those in the transport, including a connect timeout set earlier
  // through WithTransportOptions. With both in use, the later call decides.
  c->transport_->ConnectTimeoutMs = static_cast<long>(c->dialer_->Timeout.count());
  c->transport_->KeepAliveSec = static_cast<long>(c->dialer_->KeepAlive.count());
  return c;
}

std::shared_ptr<BuildableClient> BuildableClient::WithTimeout(std::chrono::milliseconds d) const {
  auto c = copy();
  c->timeout_ = d;
  return c;
}

namespace {
// A whole-request time limit on top of the call's own deadline.
class TimedClient : public wh::ClientDo {
 public:
  TimedClient(std::shared_ptr<wh::ClientDo> c, std::chrono::milliseconds t) : c_(std::move(c)), t_(t) {}
  wh::DoResult Do(const wh::RawRequestPtr& req) override {
    // Zero means no extra limit, and the request goes through unchanged.
    if (t_.count() == 0) return c_->Do(req);
    // The new context goes on a copy, so the caller's request keeps its own and can be sent again
    // without an expired deadline.
    auto copy = std::make_shared<wh::RawRequest>(*req);
    auto [ctx, cancel] = kestrix::Context::WithTimeout(req->Context(), t_);
    copy->ctx = ctx;
    auto r = c_->Do(copy);
    cancel();
    return r;
  }

 private:
  std::shared_ptr<wh::ClientDo> c_;
  std::chrono::milliseconds t_;
};
}  // namespace

// Takes the settings as they are now, and each call makes a separate curl client.
std::shared_ptr<wh::ClientDo> BuildableClient::Freeze() const {
  return std::make_shared<TimedClient>(std::make_shared<wh::CurlClient>(GetTransport()), timeout_);
}

wh::DoResult BuildableClient::Do(const wh::RawRequestPtr& req) {
  // Requests arriving together on first use wait here for a single client. If building throws, the
  // flag stays unset and the next call tries again.
  std::call_once(once_, [this] { client_ = Freeze(); });
  return client_->Do(req);
}

// libcurl is opened when the client is made, not inside the first call's
// deadline; a failure is reported by every request.
std::shared_ptr<BuildableClient> NewBuildableClient() {
  (void)wh::LoadCurl();
  return std::make_shared<BuildableClient>();
}

std::string ResponseError::Message() const {
  // A plain-http exchange is not called https; a redirect handed back names
  // where it pointed.
  std::string scheme = Response ? wh::ResponseScheme(*Response) : "https";
  std::string redirect = Response ? wh::RedirectNotFollowed(*Response) : "";
  // Gives, for example, "https response error StatusCode: 404, RequestID: req-1, api error
  // NotFound: gone", with any redirect note at the end.
  return kestrix::Sprintf("%s response error StatusCode: %d, RequestID: %s, %s", scheme, HTTPStatusCode(), RequestID, wexby::ErrText(Err)) + redirect;
}

std::shared_ptr<wm::DeserializeMiddleware> ResponseErrorWrapper() {
  return wm::DeserializeMiddlewareFunc("ResponseErrorWrapper", [](const kestrix::ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    if (!r.err) return r;
    auto resp = wh::AsResponse(r.out.RawResponse);
    // With no HTTP response there is no status or request id to add, so the error is passed on as
    // it came.
    if (!resp) return r;
    // The request id is read after next has returned, so whatever records it in the metadata must
    // run further inside the stack. The first error stays reachable as the wrapped cause.
    r.err = kestrix::Error::Make<ResponseError>(resp, r.err, zel::middleware::GetRequestIDMetadata(r.metadata));
    return r;
  });
}

}  // namespace zel::transport::http

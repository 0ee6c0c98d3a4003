/*
 * Turns a middleware request into a raw one, sends it and wraps the answer, with a span around the
 * work and a timer around the send when a real meter is set. Handle starts the span, lets
 * withMetrics wrap the client, builds the request, checks host and headers, and only then calls
 * Do. A failure before the send returns without setting Result. After the send Result is set even
 * beside an error, and holds an empty response if none came.
 */
#include "wexby/transport/http/client_handler.h"

#include <atomic>
#include <chrono>

#include "internal/common/format.h"
#include "wexby/tracing/tracing.h"
#include "wexby/transport/http/curl_client.h"

namespace wexby::transport::http {

std::shared_ptr<ClientHandler> NewClientHandlerWithOptions(ClientDoPtr client, const std::vector<ClientHandlerOption>& opts) {
  auto h = std::make_shared<ClientHandler>(std::move(client));
  for (const auto& o : opts) o(*h);
  // Runs after the options, so a meter set by one is kept, and one left null still ends up as the
  // no-op meter.
  if (!h->Meter) h->Meter = std::make_shared<metrics::NopMeter>();
  return h;
}

std::shared_ptr<ClientHandler> NewClientHandler(ClientDoPtr client) { return NewClientHandlerWithOptions(std::move(client), {}); }

namespace {
using Clock = std::chrono::system_clock;
// One instant, replaced as a whole.
class SafeTime {
 public:
  void Store(Clock::time_point t) { ns_.store(t.time_since_epoch().count()); }
  // Before the first Store the count is 0, so the result would be the time since the clock's
  // epoch.
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - Clock::time_point(Clock::duration(ns_.load()))).count(); }

 private:
  std::atomic<Clock::rep> ns_{0};
};

// withMetrics makes a new one on each call, and Handle calls it once per request, so requests in
// flight together do not overwrite each other's doStart.
struct HTTPMetrics {
  std::shared_ptr<metrics::Float64Histogram> DNSLookupDuration, ConnectDuration, TLSHandshakeDuration;
  std::shared_ptr<metrics::Int64UpDownCounter> ConnectionUsage;
  std::shared_ptr<metrics::Float64Histogram> DoRequestDuration, TimeToFirstByte;
  SafeTime doStart;
};

// The HTTP facility here reports no per-phase callbacks, so only the whole
// exchange is timed.
class TimedClientDo : public ClientDo {
 public:
  TimedClientDo(ClientDoPtr c, std::shared_ptr<HTTPMetrics> hm) : c_(std::move(c)), hm_(std::move(hm)) {}
  DoResult Do(const RawRequestPtr& req) override {
    hm_->doStart.Store(Clock::now());
    auto r = c_->Do(req);
    // Recorded for failed sends too. With a client that follows redirects inside Do, the one value
    // covers all of its hops.
    hm_->DoRequestDuration->Record(req->Context(), hm_->doStart.Elapsed());
    return r;
  }

 private:
  ClientDoPtr c_;
  std::shared_ptr<HTTPMetrics> hm_;
};

metrics::InstrumentOption unit(std::string u, std::string d) {
  // Captures copies of both strings, because the option is run after this function has returned.
  return [u, d](metrics::InstrumentOptions& o) {
    o.UnitLabel = u;
    o.Description = d;
  };
}
}  // namespace

kestrix::Result<Instrumented> withMetrics(const ContextPtr& ctx, ClientDoPtr client, const metrics::MeterPtr& meter) {
  if (metrics::IsNopMeter(meter)) return Instrumented{ctx, client};
  auto hm = std::make_shared<HTTPMetrics>();
  auto h = [&](const char* name, const char* desc, std::shared_ptr<metrics::Float64Histogram>& out) -> Error {
    auto r = meter->Float64HistogramOf(name, {unit("s", desc)});
    RETURN_IF_ERROR(r);
    out = *r;
    return Error();
  };
  RETURN_IF_ERROR(h("client.http.connections.dns_lookup_duration", "The time it takes a request to perform DNS lookup.", hm->DNSLookupDuration));
  RETURN_IF_ERROR(h("client.http.connections.acquire_duration", "The time it takes a request to acquire a connection.", hm->ConnectDuration));
  RETURN_IF_ERROR(h("client.http.connections.tls_handshake_duration", "The time it takes an HTTP request to perform the TLS handshake.", hm->TLSHandshakeDuration));
  auto cu = meter->Int64UpDownCounterOf("client.http.connections.usage", {unit("{connection}", "Current state of connections pool.")});
  RETURN_IF_ERROR(cu);
  hm->ConnectionUsage = *cu;
  RETURN_IF_ERROR(h("client.http.do_request_duration", "Time spent performing an entire HTTP transaction.", hm->DoRequestDuration));
  RETURN_IF_ERROR(h("client.http.time_to_first_byte", "Time from start of transaction to when the first response byte is available.", hm->TimeToFirstByte));
  return Instrumented{ctx, std::make_shared<TimedClientDo>(std::move(client), hm)};
}

middleware::HandleResult ClientHandler::Handle(const ContextPtr& ctx0, std::any input) {
  auto [ctx, span] = tracing::StartSpan(ctx0, "DoHTTPRequest");
  // Declared ahead of the early returns below, so each of them ends the span.
  tracing::SpanEnder ender(span);
  middleware::HandleResult out;
  auto inst = withMetrics(ctx, client_, Meter);
  if (!inst) {
    out.err = kestrix::Errorf("instrument with HTTP metrics: %w", inst.error());
    return out;
  }
  auto req = AsRequest(input);
  if (!req) {
    out.err = Error::New("expect Wexby http.Request value as input, got unsupported type " + TypeName(input));
    return out;
  }
  // Built with the context that carries the span; the send takes its deadline and cancellation
  // from the request's context.
  auto built = req->Build(inst->ctx);
  if (Error e = ValidateEndpointHost(built->Host)) {
    out.err = e;
    return out;
  }
  // Refused here, unsent and unwrapped, so no retry sends it again.
  if (Error e = ValidateHeaderFields(*built)) {
    out.err = e;
    return out;
  }
  span->SetProperty("http.method", req->Method);
  // Stays -1 on the span when the stream's length is unknown, which keeps that apart from a known
  // length of 0.
  std::int64_t reqLen = -1;
  auto len = req->StreamLength();
  if (!len) {
    out.err = len.error();
    return out;
  }
  if (len->known) reqLen = len->n;
  span->SetProperty("http.request_content_length", reqLen);

  auto res = inst->client->Do(built);
  auto resp = res.resp;
  // An empty response stands in, so the span properties and the copy below have something to read
  // after a failed send.
  if (!resp) {
    resp = std::make_shared<RawResponse>();
    resp->Body = io::NewNoBody();
    resp->RequestURL = built->url;
  }
  if (res.err) {
    // The context is asked second and wins: once it has ended, a failed send counts as canceled
    // whatever the network error was. An answer that arrived without error is kept even if the
    // context has ended since.
    out.err = Error::Make<RequestSendError>(res.err);
    if (Error ce = inst->ctx->Err()) out.err = Error::Make<CanceledError>(ce);
  }
  // The request is sent or failed by then: closing its body decides nothing.
  if (auto c = std::dynamic_pointer_cast<io::Closer>(built->Body)) (void)c->Close();
  span->SetProperty("net.protocol.version", kestrix::Sprintf("%d.%d", resp->ProtoMajor, resp->ProtoMinor));
  span->SetProperty("http.status_code", resp->StatusCode);
  span->SetProperty("http.response_content_length", resp->ContentLength);
  out.Result = std::make_shared<Response>(*resp);
  return out;
}

// NopSigner reports success without touching the request, so requests under this scheme go out
// unsigned.
AuthSchemePtr NewAnonymousScheme() { return std::make_shared<BasicAuthScheme>(auth::kSchemeIDAnonymous, std::make_shared<NopSigner>()); }

}  // namespace wexby::transport::http

/*
 * Exercises the curl-based HTTP client against a local fake server, both called directly and as
 * the last handler under a middleware stack. The stack tests build a request in the serialize
 * step, let it pass through the later steps to the client, and look at the error or at a raw
 * response caught on the way back. The interceptor tests need no network: a stub handler ends the
 * chain and the hooks record the order in which they fire. Tests that need the fake server skip
 * themselves when Python is absent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/testutil/matchers.h"
#include "wexby/middleware/logger.h"
#include "wexby/testkit/fake_server.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/curl_client.h"
#include "wexby/transport/http/interceptors.h"
#include "wexby/transport/http/middlewares.h"

using ::kestrix::testutil::IsOk;

using namespace wexby;
using namespace wexby::transport::http;
using namespace wexby::middleware;
using nlohmann::json;

namespace {
// Builds a stack whose serializer turns the empty request into a GET. The path is set after the
// URL is parsed, so it replaces whatever path the URL held. Both strings are captured by value,
// since the middleware runs after this function has returned. The step is called
// "OperationSerializer", as in the interceptor tests further down.
std::shared_ptr<Stack> stackFor(const std::string& url, const std::string& path) {
  auto s = NewStack("op", NewStackRequest);
  s->Serialize->Add(SerializeMiddlewareFunc("OperationSerializer",
                                            [url, path](const ContextPtr& c, SerializeInput in, SerializeHandler& n) {
                                              auto req = AsRequest(in.Request);
                                              req->url = *URL::Parse(url);
                                              req->url.Path = path;
                                              req->Method = "GET";
                                              return n.Handle(c, in);
                                            }),
                    RelativePosition::After);
  return s;
}
}  // namespace

TEST(CurlClient, SendsAndMapsFailures) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  // The slow route waits 2000 ms, ten times the 200 ms deadline used below. The redirect routes
  // give relative locations, and /loop points at itself, so it can end only through the redirect
  // limit.
  auto srv = testkit::FakeServer::Start(json{{"routes",
                                              {{{"method", "GET"}, {"path", "/ok"}, {"responses", {{{"status", 200}, {"body", "hello"}}}}},
                                               {{"method", "GET"}, {"path", "/slow"}, {"responses", {{{"status", 200}, {"delay_ms", 2000}}}}},
                                               {{"method", "GET"}, {"path", "/moved"},
                                                {"responses", {{{"status", 302}, {"headers", {{"Location", "/ok"}}}}}}},
                                               {{"method", "GET"}, {"path", "/loop"},
                                                {"responses", {{{"status", 302}, {"headers", {{"Location", "/loop"}}}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  auto client = std::make_shared<CurlClient>();
  auto handler = NewClientHandler(client);
  auto ctx = kestrix::Context::Background();

  // This first pass checks only that no error comes back. The handler's result does not show the
  // HTTP response here, which is why the next pass adds a step to catch it.
  auto r = DecorateHandler(handler, {stackFor((*srv)->URL(), "/ok")})->Handle(ctx, {});
  ASSERT_FALSE(r.err) << r.err.Message();

  auto s = stackFor((*srv)->URL(), "/ok");
  std::any raw;
  // The raw response exists only once the inner handler has returned, so the step calls n.Handle
  // first and then copies the response out. The lambda captures raw by reference, so raw must
  // outlive the Handle call.
  s->Deserialize->Add(DeserializeMiddlewareFunc("keep", [&](const ContextPtr& c, DeserializeInput in, DeserializeHandler& n) {
                        auto res = n.Handle(c, in);
                        raw = res.out.RawResponse;
                        return res;
                      }),
                      RelativePosition::After);
  DecorateHandler(handler, {s})->Handle(ctx, {});
  auto resp = AsResponse(raw);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(*io::ReadAll(*resp->Body), "hello");

  // Our own redirect loop follows a relative Location and stops a loop.
  auto moved = DecorateHandler(handler, {stackFor((*srv)->URL(), "/moved")})->Handle(ctx, {});
  EXPECT_FALSE(moved.err);
  auto loop = DecorateHandler(handler, {stackFor((*srv)->URL(), "/loop")})->Handle(ctx, {});
  ASSERT_TRUE(loop.err);
  EXPECT_NE(loop.err.Message().find("stopped after 10 redirects"), std::string::npos) << loop.err.Message();

  // Nothing listens on the closed port, so the connection is refused at once. The message shows
  // the outer wrapping as a send failure, while Find digs the NetError with the precise kind out
  // of the same error chain.
  auto refused = DecorateHandler(handler, {stackFor("http://127.0.0.1:" + std::to_string(testkit::ClosedPort()), "/")})->Handle(ctx, {});
  ASSERT_TRUE(refused.err);
  EXPECT_NE(refused.err.Message().find("request send failed, "), std::string::npos);
  auto net = Find<NetError>(refused.err);
  ASSERT_NE(net, nullptr) << refused.err.Message();
  EXPECT_EQ(net->kind, NetError::Kind::ConnectionRefused);

  // The deadline passes while the server is still holding its answer back. The failure is then
  // reported as a cancellation, with the context's own reason, and not as a network error.
  // Cancelling afterwards releases the context.
  auto [dctx, cancel] = kestrix::Context::WithTimeout(ctx, std::chrono::milliseconds(200));
  auto late = DecorateHandler(handler, {stackFor((*srv)->URL(), "/slow")})->Handle(dctx, {});
  cancel();
  ASSERT_TRUE(late.err);
  EXPECT_EQ(late.err.Message(), "canceled, context deadline exceeded");

  // An empty label: the resolver refuses the name without asking a name server.
  auto nohost = DecorateHandler(handler, {stackFor("http://no-such-host..invalid", "/")})->Handle(ctx, {});
  auto dns = Find<NetError>(nohost.err);
  ASSERT_NE(dns, nullptr) << nohost.err.Message();
  EXPECT_TRUE(dns->IsNotFound());
}

// A send that fails still leaves a response object behind, with status 0 and the URL that was
// tried. Later steps can therefore learn the scheme even though no answer arrived.
TEST(CurlClient, AFailedSendStillNamesTheURLItWentTo) {
  auto s = stackFor("http://127.0.0.1:" + std::to_string(testkit::ClosedPort()), "/");
  std::any raw;
  s->Deserialize->Add(DeserializeMiddlewareFunc("keep", [&](const ContextPtr& c, DeserializeInput in, DeserializeHandler& n) {
                        auto res = n.Handle(c, in);
                        raw = res.out.RawResponse;
                        return res;
                      }),
                      RelativePosition::After);
  auto r = DecorateHandler(NewClientHandler(std::make_shared<CurlClient>()), {s})->Handle(kestrix::Context::Background(), {});
  ASSERT_TRUE(r.err);
  auto resp = AsResponse(raw);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode, 0);
  EXPECT_EQ(resp->RequestURL.Scheme, "http");
  EXPECT_EQ(ResponseScheme(*resp), "http");
}

TEST(CurlClient, RedirectDropsCredentialsAcrossHosts) {
  Header h;
  h.Set("Authorization", "secret");
  h.Set("X-Qvx-Security-Token", "tok");
  h.Set("Accept", "x");
  // Spelled as the portal client sends it, and in other cases.
  h.map()["X-Qvx-Sso_bearer_token"] = {"sso"};
  h.map()["x-zel-krv-metadata-token"] = {"md"};
  h.map()["COOKIE"] = {"c"};
  StripCredentialHeaders(h);
  EXPECT_FALSE(h.Has("Authorization"));
  EXPECT_FALSE(h.Has("X-Qvx-Security-Token"));
  EXPECT_FALSE(h.Has("x-qvx-sso_bearer_token"));
  EXPECT_FALSE(h.Has("X-Zel-Krv-Metadata-Token"));
  EXPECT_FALSE(h.Has("Cookie"));
  // An ordinary header has to survive, which shows that the stripping picks out credentials and
  // does not empty the whole set.
  EXPECT_TRUE(h.Has("Accept"));
}

TEST(Header, NamesAreComparedWithoutRegardToCase) {
  Header h;
  h.map()["X-Qvx-Sso_bearer_token"] = {"a"};
  EXPECT_EQ(h.Get("x-qvx-sso_bearer_token"), "a");
  EXPECT_EQ(h.Values("X-QVX-SSO_BEARER_TOKEN"), std::vector<std::string>{"a"});
  // Set must find the entry stored under the other spelling and replace its value. If it added a
  // second key, the map would hold two entries and the size check would fail. Add then extends
  // that same entry, giving "b" followed by "c".
  h.Set("x-qvx-sso_bearer_token", "b");
  EXPECT_EQ(h.map().size(), 1u);
  EXPECT_EQ(h.Get("X-Qvx-Sso_bearer_token"), "b");
  h.Add("X-QVX-SSO_BEARER_TOKEN", "c");
  EXPECT_EQ(h.Values("x-qvx-sso_bearer_token"), (std::vector<std::string>{"b", "c"}));
  h.Del("X-Qvx-SSO_Bearer_Token");
  EXPECT_TRUE(h.empty());
}

TEST(CurlClient, HeaderFieldsThatWouldBreakTheFramingAreRefusedUnsent) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto srv = testkit::FakeServer::Start(json{{"routes", {{{"path", "/x"}, {"responses", {{{"status", 200}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  // Each case holds a header name, a value and the exact message wanted. They cover a CR LF pair
  // that would start a second header line, a lone LF, a NUL, and a space inside the name.
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"X-Qvx-Security-Token", "tok\r\nX-Injected: 1", R"(invalid value for header "X-Qvx-Security-Token": it holds a CR, LF or NUL character)"},
      {"X-Qvx-Target", "svc\n", R"(invalid value for header "X-Qvx-Target": it holds a CR, LF or NUL character)"},
      {"X-Zel-Krv-Metadata-Token", std::string("a\0b", 3), R"(invalid value for header "X-Zel-Krv-Metadata-Token": it holds a CR, LF or NUL character)"},
      {"X-Bad Name", "v", R"(invalid header name "X-Bad Name": it holds a character not allowed in a header name)"},
  };
  for (const auto& c : cases) {
    // Through the stack: refused before the send, not as a send failure.
    auto s = stackFor((*srv)->URL(), "/x");
    // The header goes in during the build step, after the serializer has made the request. The
    // lambda copies the case, so it does not depend on the loop variable.
    s->Build->Add(BuildMiddlewareFunc("inject", [c](const ContextPtr& ctx, BuildInput in, BuildHandler& n) {
                    AsRequest(in.Request)->header.Set(c.name, c.value);
                    return n.Handle(ctx, in);
                  }),
                  RelativePosition::After);
    auto r = DecorateHandler(NewClientHandler(std::make_shared<CurlClient>()), {s})->Handle(kestrix::Context::Background(), {});
    EXPECT_THAT(r.err, kestrix::testutil::HasMessage(c.want)) << c.name;
    // A RequestSendError in the chain would mean that the header was refused as part of sending.
    // Its absence shows the check ran before the client was asked to send.
    EXPECT_EQ(Find<RequestSendError>(r.err), nullptr) << c.name;
    // The client itself refuses it too.
    auto req = std::make_shared<RawRequest>();
    req->Method = "GET";
    req->url = *URL::Parse((*srv)->URL() + "/x");
    req->header.Set(c.name, c.value);
    // Calling the client directly leaves out the stack, so this refusal has to come from the
    // client's own check. The text is matched as a substring because the client may put more
    // around it.
    auto direct = CurlClient().Do(req);
    EXPECT_THAT(direct.err, kestrix::testutil::HasMessage(testing::HasSubstr(c.want))) << c.name;
  }
  // The server has seen no request from either route in any of the four cases, so nothing was sent
  // before the refusal.
  EXPECT_THAT((*srv)->Requests(), testing::IsEmpty());
}

TEST(CurlClient, SameHostRedirectsOnlyHandsBackARedirectToAnotherHost) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  // The two servers differ in their port, and that is enough for the redirect check to treat them
  // as different hosts.
  auto other = testkit::FakeServer::Start(json{{"routes", {{{"path", "/x"}, {"responses", {{{"status", 200}, {"body", "other"}}}}}}}});
  ASSERT_TRUE(other.ok()) << other.error().Message();
  auto srv = testkit::FakeServer::Start(json{{"routes",
                                              {{{"path", "/away"}, {"responses", {{{"status", 307}, {"headers", {{"Location", (*other)->URL() + "/x"}}}}}}},
                                               {{"path", "/near"}, {"responses", {{{"status", 307}, {"headers", {{"Location", "/x"}}}}}}},
                                               {{"path", "/x"}, {"responses", {{{"status", 200}, {"body", "here"}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  CurlClientOptions o;
  // A redirect the check turns down is not an error: the caller gets the 307 itself as the
  // response. A relative location stays on the same server and is followed to its 200.
  o.CheckRedirect = SameHostRedirectsOnly();
  CurlClient client(o);
  auto get = [&](const std::string& path) {
    auto req = std::make_shared<RawRequest>();
    req->Method = "POST";
    req->url = *URL::Parse((*srv)->URL() + path);
    req->header.Set("X-Qvx-Security-Token", "tok");
    return client.Do(req);
  };
  auto away = get("/away");
  ASSERT_THAT(away.err, kestrix::testutil::IsOk());
  EXPECT_EQ(away.resp->StatusCode, 307);
  // The other server must not have been contacted at all, since the request carried a token that
  // would have gone with it.
  EXPECT_THAT((*other)->Requests(), testing::IsEmpty());
  auto near = get("/near");
  ASSERT_THAT(near.err, kestrix::testutil::IsOk());
  EXPECT_EQ(near.resp->StatusCode, 200);
  EXPECT_EQ(*io::ReadAll(*near.resp->Body), "here");
}

TEST(CurlClient, NoRedirectToAnotherHostOrSchemeIsFollowedWhateverTheCheck) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto other = testkit::FakeServer::Start(json{{"routes", {{{"path", "/x"}, {"responses", {{{"status", 200}, {"body", "other"}}}}}}}});
  ASSERT_TRUE(other.ok()) << other.error().Message();
  std::string otherPort = std::to_string((*other)->Port());
  // Each of the three refused targets leaves the first server in its own way: /host changes the
  // port, /name changes host name and port, and /scheme changes to https as well as the port. Only
  // /near stays where it is.
  auto srv = testkit::FakeServer::Start(json{{"routes",
                                              {{{"path", "/host"}, {"responses", {{{"status", 307}, {"headers", {{"Location", (*other)->URL() + "/x"}}}}}}},
                                               {{"path", "/name"}, {"responses", {{{"status", 308}, {"headers", {{"Location", "http://localhost:" + otherPort + "/x"}}}}}}},
                                               {{"path", "/scheme"}, {"responses", {{{"status", 307}, {"headers", {{"Location", "https://127.0.0.1:" + otherPort + "/x"}}}}}}},
                                               {{"path", "/near"}, {"responses", {{{"status", 307}, {"headers", {{"Location", "/x"}}}}}}},
                                               {{"path", "/x"}, {"responses", {{{"status", 200}, {"body", "here"}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  // The default client (as every cloud client builds it), and one whose
  // redirect check lets everything through.
  CurlClientOptions permissive;
  permissive.FollowOnlyMethodPreserving = true;
  // Returning an empty Error means "go on", so this check refuses nothing. What still stops the
  // redirects below is the client's own rule, which the options do not switch off.
  permissive.CheckRedirect = [](RawRequest&, const std::vector<RawRequestPtr>&) { return Error(); };
  for (const auto& opts : {CurlClientOptions{}, permissive}) {
    CurlClient client(opts);
    for (const char* path : {"/host", "/name", "/scheme"}) {
      auto req = std::make_shared<RawRequest>();
      req->Method = "GET";
      req->url = *URL::Parse((*srv)->URL() + path);
      req->header.map()["X-Qvx-Sso_bearer_token"] = {"sso"};
      auto r = client.Do(req);
      ASSERT_THAT(r.err, IsOk()) << path;
      // The bound covers both codes in use, 307 from /host and /scheme and 308 from /name. A
      // followed redirect would have ended in a 200 from the other server and failed here.
      EXPECT_GE(r.resp->StatusCode, 307) << path;
      // The note names the target that was not followed, so a caller can add it to its error text.
      // Start and end are matched separately because the port in between differs from run to run.
      EXPECT_THAT(RedirectNotFollowed(*r.resp), testing::StartsWith(" (redirect to ")) << path;
      EXPECT_THAT(RedirectNotFollowed(*r.resp), testing::EndsWith("/x not followed)")) << path;
    }
    auto req = std::make_shared<RawRequest>();
    req->Method = "GET";
    req->url = *URL::Parse((*srv)->URL() + "/near");
    // The same client must still follow a redirect within its own server. The 307 keeps the
    // method, so it also passes for the options that allow only such redirects.
    auto near = client.Do(req);
    ASSERT_THAT(near.err, IsOk());
    EXPECT_EQ(near.resp->StatusCode, 200);
    EXPECT_EQ(*io::ReadAll(*near.resp->Body), "here");
    EXPECT_EQ(ResponseScheme(*near.resp), "http");
  }
  EXPECT_THAT((*other)->Requests(), testing::IsEmpty());
}

TEST(CurlClient, AnAnswerThatStopsEndsTheRequestAndOneThatKeepsComingFinishes) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto srv = testkit::FakeServer::Start(json{{"routes",
                                              {{{"path", "/stall"}, {"responses", {{{"status", 200}, {"body", "late"}, {"stall_ms", 20000}}}}},
                                               {{"path", "/trickle"}, {"responses", {{{"status", 200}, {"body", "abcdefgh"}, {"trickle_ms", 400}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  CurlClientOptions o;
  // The limit is on the pause between bytes, not on the whole transfer. 1500 ms also appears in
  // the error text, written as 1.5s.
  o.BodyIdleTimeoutMs = 1500;
  auto get = [&](const std::string& path) {
    auto req = std::make_shared<RawRequest>();
    req->Method = "GET";
    req->url = *URL::Parse((*srv)->URL() + path);
    return CurlClient(o).Do(req);
  };
  auto t0 = std::chrono::steady_clock::now();
  auto stalled = get("/stall");
  // The server would stall for 20 s, so finishing within 12 s shows that the idle limit ended the
  // request. The wide margin above 1.5 s leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
  EXPECT_THAT(stalled.err, kestrix::testutil::HasMessage("Get \"" + (*srv)->URL() + "/stall\": the answer stopped: no byte of it arrived for 1.5s"));
  auto net = Find<NetError>(stalled.err);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->kind, NetError::Kind::NoAnswer);
  // Eight bytes 0.4 s apart: more than the limit in all, never a pause past it.
  auto trickled = get("/trickle");
  ASSERT_THAT(trickled.err, IsOk());
  EXPECT_EQ(*io::ReadAll(*trickled.resp->Body), "abcdefgh");
}

TEST(CurlClient, TheBodyCapIsHeldWhileReading) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  // Without "chunked" the length can be known from the headers, but a chunked body gives no total
  // in advance, so the cap has to be counted as the bytes arrive. Both large bodies are five times
  // the cap and must fail with the same message.
  auto srv = testkit::FakeServer::Start(json{{"routes",
                                              {{{"path", "/declared"}, {"responses", {{{"status", 200}, {"filler_bytes", 5000000}}}}},
                                               {{"path", "/chunked"}, {"responses", {{{"status", 200}, {"filler_bytes", 5000000}, {"chunked", true}}}}},
                                               {{"path", "/fits"}, {"responses", {{{"status", 200}, {"filler_bytes", 1000000}, {"chunked", true}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  CurlClientOptions o;
  o.MaxBodyBytes = 1000000;
  for (const char* path : {"/declared", "/chunked"}) {
    auto req = std::make_shared<RawRequest>();
    req->Method = "GET";
    req->url = *URL::Parse((*srv)->URL() + path);
    auto r = CurlClient(o).Do(req);
    EXPECT_THAT(r.err, kestrix::testutil::HasMessage("Get \"" + (*srv)->URL() + path + "\": answer is larger than 1000000 bytes")) << path;
    auto net = Find<NetError>(r.err);
    ASSERT_NE(net, nullptr) << path;
    EXPECT_EQ(net->kind, NetError::Kind::TooLarge);
  }
  auto req = std::make_shared<RawRequest>();
  req->Method = "GET";
  req->url = *URL::Parse((*srv)->URL() + "/fits");
  auto fits = CurlClient(o).Do(req);
  ASSERT_THAT(fits.err, IsOk());
  // A body of exactly 1000000 bytes equals the cap and is accepted, so the limit is inclusive:
  // only a larger body is refused.
  EXPECT_EQ(io::ReadAll(*fits.resp->Body)->size(), 1000000u);
  EXPECT_EQ(CurlClientOptions{}.MaxBodyBytes, kDefaultMaxBodyBytes);
}

namespace {
// The process's resident kilobytes ("VmRSS") or high-water mark ("VmHWM").
long statusKB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}
}  // namespace

TEST(CurlClient, ARefusedAnswerCostsTheCapOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine, so the peak measures it.
  GTEST_SKIP() << "the peak resident size is not the code's under AddressSanitizer";
#endif
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto srv = testkit::FakeServer::Start(json{{"routes", {{{"path", "/big"}, {"responses", {{{"status", 200}, {"filler_bytes", 100 << 20}, {"chunked", true}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  CurlClientOptions o;
  // The cap is 48 MiB, or 50331648 bytes, and the server offers 100 MiB in chunks, so the client
  // has filled its buffer to the cap by the time it refuses.
  o.MaxBodyBytes = 48 << 20;
  auto req = std::make_shared<RawRequest>();
  req->Method = "GET";
  req->url = *URL::Parse((*srv)->URL() + "/big");
  {
    // On Linux, writing 5 to clear_refs resets the peak resident size to the current one. Without
    // it the peak could stem from an earlier test. The flush forces the write, so that a refusal
    // by the kernel shows in the stream state before the test relies on it.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (!reset) GTEST_SKIP() << "the peak resident size cannot be reset here";
  }
  // The baseline is taken after the reset and before the request, so the difference measures the
  // request's own growth.
  long before = statusKB("VmRSS");
  ASSERT_GT(before, 0);
  auto r = CurlClient(o).Do(req);
  long peak = statusKB("VmHWM");
  auto net = Find<NetError>(r.err);
  ASSERT_NE(net, nullptr) << (r.err ? r.err.Message() : "no error");
  EXPECT_EQ(net->kind, NetError::Kind::TooLarge);
  // The body held at the cap, plus a little: no second copy of it.
  EXPECT_LT(peak - before, (48L << 10) * 13 / 10) << "peak grew by " << (peak - before) << " KiB";
}

TEST(CurlClient, APeerThatNeverBeginsItsAnswerEndsTheRequest) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto srv = testkit::FakeServer::Start(json{{"routes", {{{"path", "/slow"}, {"responses", {{{"status", 200}, {"delay_ms", 20000}}}}}}}});
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  CurlClientOptions o;
  // This limit covers the wait for the first part of the answer, unlike the idle limit, which
  // covers pauses. The server delays for 20 s, so ending within 10 s can come only from the 300 ms
  // limit.
  o.ResponseHeaderTimeoutMs = 300;
  auto req = std::make_shared<RawRequest>();
  req->Method = "GET";
  req->url = *URL::Parse((*srv)->URL() + "/slow");
  auto t0 = std::chrono::steady_clock::now();
  auto r = CurlClient(o).Do(req);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_THAT(r.err, kestrix::testutil::HasMessage("Get \"" + (*srv)->URL() +
                                                   "/slow\": net/http: timeout awaiting response headers: no answer began within 300ms"));
  auto net = Find<NetError>(r.err);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->kind, NetError::Kind::NoAnswer);
}

TEST(RequestResponseLogger, LogsWireFormsAndMasksSecrets) {
  if (!testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto srv = testkit::FakeServer::Start(json{{"routes", {{{"path", "/x"}, {"responses", {{{"status", 500}, {"body", "oops"}}}}}}}});
  ASSERT_THAT(srv, IsOk());
  std::ostringstream out;
  auto s = stackFor((*srv)->URL(), "/x");
  AddSetLoggerMiddleware(*s, logging::NewStandardLogger(out));
  // The secret is set in the build step, so it is already on the request when the logger in the
  // deserialize step writes it out. That makes the last check meaningful: the value was there to
  // be masked.
  s->Build->Add(BuildMiddlewareFunc("auth", [](const ContextPtr& c, BuildInput in, BuildHandler& n) {
                  AsRequest(in.Request)->header.Set("Authorization", "ZEL4 very-secret");
                  return n.Handle(c, in);
                }),
                RelativePosition::After);
  s->Deserialize->Add(RequestResponseLogger{true, false, true, true}.Middleware(), RelativePosition::After);
  auto r = DecorateHandler(NewClientHandler(std::make_shared<CurlClient>()), {s})->Handle(kestrix::Context::Background(), {});
  // A 500 is no error here, because the stack has no step that turns a status into one. The
  // response therefore reaches the logger in full, body included.
  ASSERT_FALSE(r.err);
  std::string log = out.str();
  EXPECT_NE(log.find("DEBUG Request\nGET /x HTTP/1.1\r\nHost: 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG Response\nHTTP/1.1 500"), std::string::npos) << log;
  EXPECT_NE(log.find("oops"), std::string::npos);
  EXPECT_EQ(log.find("very-secret"), std::string::npos) << log;
}

TEST(Interceptors, OrderAcrossTwoAttempts) {
  std::vector<int> fired;
  InterceptorRegistry reg;
  // Makes a hook that notes its number and reports success. The numbers follow the expected firing
  // order, so the result can be read as a plain sequence.
  auto hook = [&](int n) { return [&fired, n](const ContextPtr&, InterceptorContext&) { fired.push_back(n); return Error(); }; };
  reg.AddBeforeExecution(hook(1));
  reg.AddBeforeSerialization(hook(2));
  reg.AddAfterSerialization(hook(3));
  reg.AddBeforeRetryLoop(hook(4));
  reg.AddBeforeAttempt(hook(5));
  reg.AddBeforeSigning(hook(6));
  reg.AddAfterSigning(hook(7));
  reg.AddBeforeTransmit(hook(8));
  reg.AddAfterTransmit(hook(9));
  reg.AddBeforeDeserialization(hook(10));
  reg.AddAfterDeserialization(hook(11));
  reg.AddAfterAttempt(hook(12));
  reg.AddAfterExecution(hook(13));
  // The copy is taken before hook 99 is added. Since only the copy is installed, 99 must not
  // appear in the result, which shows that the two registries share no list.
  InterceptorRegistry copy = reg.Copy();
  reg.AddAfterExecution(hook(99));

  auto s = NewStack("op", NewStackRequest);
  auto pass = [](auto id) {
    return FinalizeMiddlewareFunc(id, [](const ContextPtr& c, FinalizeInput in, FinalizeHandler& n) { return n.Handle(c, in); });
  };
  s->Serialize->Add(SerializeMiddlewareFunc("OperationSerializer", [](const ContextPtr& c, SerializeInput in, SerializeHandler& n) { return n.Handle(c, in); }),
                    RelativePosition::After);
  // Stands in for a retry step by running the rest of the chain twice, each time on a fresh clone
  // of the request. The first result is thrown away and the second one returned.
  s->Finalize->Add(FinalizeMiddlewareFunc("Retry", [](const ContextPtr& c, FinalizeInput in, FinalizeHandler& n) {
                     n.Handle(c, FinalizeInput{RequestCloner(in.Request)});
                     return n.Handle(c, FinalizeInput{RequestCloner(in.Request)});
                   }),
                   RelativePosition::After);
  s->Finalize->Add(pass("Signing"), RelativePosition::After);
  s->Deserialize->Add(DeserializeMiddlewareFunc("OperationDeserializer", [](const ContextPtr& c, DeserializeInput in, DeserializeHandler& n) {
                        auto r = n.Handle(c, in);
                        r.out.Result = std::string("out");
                        return r;
                      }),
                      RelativePosition::After);
  // The named steps are placed before this call, because the interceptors are positioned around
  // them: the last check shows one before and one after "Retry".
  ASSERT_FALSE(AddInterceptors(*s, copy));
  // Ends the chain without a network by returning an empty response and no error, so both attempts
  // run through to their decoding hooks.
  auto terminal = std::make_shared<HandlerFunc>([](const ContextPtr&, std::any) {
    return HandleResult{std::any(std::make_shared<Response>()), {}, Error()};
  });
  auto r = DecorateHandler(terminal, {s})->Handle(kestrix::Context::Background(), std::any(1));
  ASSERT_FALSE(r.err) << r.err.Message();
  // Hooks 1 to 4 fire once ahead of the retry loop, 5 to 12 once per attempt, and 13 once at the
  // end: 4 + 2 * 8 + 1 = 21 entries.
  std::vector<int> want{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(fired, want);

  // With no hooks only the retry-loop and attempt middlewares are placed.
  auto bare = NewStack("op", NewStackRequest);
  bare->Finalize->Add(pass("Retry"), RelativePosition::After);
  ASSERT_FALSE(AddInterceptors(*bare, InterceptorRegistry{}));
  EXPECT_EQ(bare->Finalize->List(), (std::vector<std::string>{"InterceptBeforeRetryLoop", "Retry", "InterceptAttempt"}));
}

TEST(Interceptors, SendFailureSkipsTransmitAndDecodingHooks) {
  std::vector<std::string> fired;
  InterceptorRegistry reg;
  auto hook = [&](std::string n) { return [&fired, n](const ContextPtr&, InterceptorContext&) { fired.push_back(n); return Error(); }; };
  reg.AddAfterTransmit(hook("afterTransmit"));
  reg.AddBeforeDeserialization(hook("beforeDeser"));
  reg.AddAfterDeserialization(hook("afterDeser"));
  reg.AddAfterAttempt(hook("afterAttempt"));
  reg.AddAfterExecution(hook("afterExec"));
  // The same registry serves both runs, and the record is cleared in between so that each run is
  // judged by itself.
  for (bool canceled : {false, true}) {
    fired.clear();
    auto s = NewStack("op", NewStackRequest);
    s->Serialize->Add(SerializeMiddlewareFunc("OperationSerializer", [](const ContextPtr& c, SerializeInput in, SerializeHandler& n) { return n.Handle(c, in); }), RelativePosition::After);
    s->Finalize->Add(FinalizeMiddlewareFunc("Retry", [](const ContextPtr& c, FinalizeInput in, FinalizeHandler& n) { return n.Handle(c, in); }), RelativePosition::After);
    s->Finalize->Add(FinalizeMiddlewareFunc("Signing", [](const ContextPtr& c, FinalizeInput in, FinalizeHandler& n) { return n.Handle(c, in); }), RelativePosition::After);
    s->Deserialize->Add(DeserializeMiddlewareFunc("OperationDeserializer", [](const ContextPtr& c, DeserializeInput in, DeserializeHandler& n) { return n.Handle(c, in); }), RelativePosition::After);
    ASSERT_FALSE(AddInterceptors(*s, reg));
    auto terminal = std::make_shared<HandlerFunc>([canceled](const ContextPtr&, std::any) {
      // Both runs return a response object together with an error, so the hooks have to decide by
      // the kind of error and not by whether a response is present.
      Error e = canceled ? Error::Make<CanceledError>(kestrix::Context::Canceled()) : Error::Make<RequestSendError>(Error::New("x"));
      return HandleResult{std::any(std::make_shared<Response>()), {}, e};
    });
    DecorateHandler(terminal, {s})->Handle(kestrix::Context::Background(), {});
    // The two kinds of error differ in the decoding hooks: they still run after a cancellation but
    // are left out after a failed send. The after-transmit hook fires in neither case, while the
    // hooks that close the attempt and the execution fire in both.
    if (canceled)
      EXPECT_EQ(fired, (std::vector<std::string>{"beforeDeser", "afterDeser", "afterAttempt", "afterExec"}));
    else
      EXPECT_EQ(fired, (std::vector<std::string>{"afterAttempt", "afterExec"}));
  }
}

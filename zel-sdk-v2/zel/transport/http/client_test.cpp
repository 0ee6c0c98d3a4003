/*
 * Checks that changing settings leaves the original client alone, which redirects are followed,
 * and how response errors read. The redirect part sends real requests to a local fake server,
 * while the error tests build their responses by hand and need no network.
 */
#include <gtest/gtest.h>

#include "wexby/errors.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

using namespace zel::transport::http;
using nlohmann::json;

TEST(BuildableClient, CopiesAndRedirectPolicy) {
  auto base = NewBuildableClient();
  // 1100 ms is not a whole number of seconds, so rounding on the way to the transport would show.
  auto fast = base->WithDialerOptions({[](Dialer& d) { d.Timeout = std::chrono::milliseconds(1100); }});
  EXPECT_EQ(fast->GetTransport().ConnectTimeoutMs, 1100);
  EXPECT_EQ(base->GetTransport().ConnectTimeoutMs, 30000);
  EXPECT_EQ(base->GetTransport().TLSHandshakeTimeoutMs, 10000);
  // The settings checks above run in any case; only the redirect checks need the server.
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto srv = wexby::testkit::FakeServer::Start(json{{"routes",
                                                     {{{"path", "/302"}, {"responses", {{{"status", 302}, {"headers", {{"Location", "/ok"}}}}}}},
                                                      {{"path", "/307"}, {"responses", {{{"status", 307}, {"headers", {{"Location", "/ok"}}}}}}},
                                                      {{"path", "/ok"}, {"responses", {{{"status", 200}}}}}}}});
  ASSERT_TRUE(srv.ok());
  auto send = [&](const std::string& path) {
    auto req = std::make_shared<wh::RawRequest>();
    req->Method = "GET";
    req->url = *wh::URL::Parse((*srv)->URL() + path);
    return base->Do(req);
  };
  auto r302 = send("/302");
  ASSERT_FALSE(r302.err);
  // The redirect comes back as an ordinary response with no error, and /ok is not requested.
  EXPECT_EQ(r302.resp->StatusCode, 302);
  auto r307 = send("/307");
  ASSERT_FALSE(r307.err);
  // The status is that of /ok, which shows the redirect was followed.
  EXPECT_EQ(r307.resp->StatusCode, 200);
}

TEST(ResponseErrorWrapper, CarriesRequestID) {
  auto resp = std::make_shared<wh::Response>();
  resp->StatusCode = 404;
  // No request URL is set on this response, and the message is expected to say https.
  kestrix::Error e = kestrix::Error::Make<ResponseError>(resp, kestrix::Error::Make<wexby::GenericAPIError>("NotFound", "gone"), "req-1");
  EXPECT_EQ(e.Message(), "https response error StatusCode: 404, RequestID: req-1, api error NotFound: gone");
  // The search asks for the base type and must find the derived error; the next one must reach the
  // API error wrapped inside it.
  EXPECT_EQ(wexby::Find<wh::ResponseError>(e)->HTTPStatusCode(), 404);
  EXPECT_EQ(wexby::Find<wexby::APIError>(e)->ErrorCode(), "NotFound");
}

TEST(ResponseErrorWrapper, NamesThePlainSchemeAndARedirectNotFollowed) {
  auto resp = std::make_shared<wh::Response>();
  resp->StatusCode = 307;
  resp->RequestURL = *wh::URL::Parse("http://127.0.0.1:8080/federation/credentials");
  resp->header.Set("Location", "http://127.0.0.2:9090/federation/credentials");
  // An empty request id keeps its place in the text, as "RequestID: ,".
  kestrix::Error e = kestrix::Error::Make<ResponseError>(resp, kestrix::Error::Make<wexby::GenericAPIError>("UnknownError", "UnknownError"), "");
  EXPECT_EQ(e.Message(),
            "http response error StatusCode: 307, RequestID: , api error UnknownError: UnknownError (redirect to "
            "http://127.0.0.2:9090/federation/credentials not followed)");
  // The error shares this response and builds its message on each call, so the change shows up in
  // an error made earlier.
  resp->RequestURL.Scheme = "https";
  EXPECT_EQ(e.Message().rfind("https response error StatusCode: 307", 0), 0u);
}

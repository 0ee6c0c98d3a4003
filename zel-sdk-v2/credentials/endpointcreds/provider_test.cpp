/*
 * Runs the provider against a fake HTTP server, so that header handling, decoding, retries and
 * error wording are tested together over real requests. The fixture starts a server with one
 * route, /creds, and builds providers aimed at it. The tests then check both what Retrieve returns
 * and which requests the server recorded.
 */
#include "zel-sdk-v2/credentials/endpointcreds/provider.h"

#include <gtest/gtest.h>

#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::credentials::endpointcreds {
namespace {

using nlohmann::json;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so a machine without Python
    // reports skipped tests, not failures.
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  }
  std::unique_ptr<FakeServer> serve(json responses) {
    auto s = FakeServer::Start(json{{"routes", json::array({json{{"path", "/creds"}, {"responses", responses}}})}});
    EXPECT_TRUE(s.ok());
    // EXPECT_TRUE does not stop the test, so a failed start still has to return something: null.
    return s.ok() ? std::move(*s) : nullptr;
  }
  std::shared_ptr<Provider> provider(const FakeServer& s, std::vector<OptionFunc> opts = {}) {
    // Placed first so that a test's own options run later and can override it. The 429 rule has to
    // be repeated here because the client adds it only to the retryer it creates itself. The 20 ms
    // backoff cap keeps the retried cases quick.
    opts.insert(opts.begin(), [](Options& o) {
      o.Retryer = zel::retry::NewStandard({[](zel::retry::StandardOptions& r) {
        r.Retryables.push_back(zel::retry::RetryableHTTPStatusCode({429}));
        r.MaxBackoff = std::chrono::milliseconds(20);
      }});
    });
    return New(s.URL() + "/creds", opts);
  }
};

// Each row gives one response and the outcome expected from it. The 503 and 429 rows expect three
// requests for a single listed response, so they rely on the server repeating it.
TEST_F(Endpoint, Answers) {
  struct Case {
    const char* name;
    json response;
    // Empty means that Retrieve must succeed; otherwise it is the start of the expected message.
    std::string wantErr;
    std::size_t wantRequests;
  } cases[] = {
      {"document without expiration", {{"status", 200}, {"body", R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"T","AccountId":"1"})"}}, "", 1},
      {"lower-case keys", {{"status", 200}, {"body", R"({"accesskeyid":"AK","secretaccesskey":"SK","token":"T"})"}}, "", 1},
      {"empty body", {{"status", 200}, {"body", ""}}, "failed to load credentials, deserialization failed, failed to deserialize json response", 1},
      {"json error", {{"status", 404}, {"headers", {{"Content-Type", "application/json"}}}, {"body", R"({"code":"NotFound","message":"gone"})"}},
       "failed to load credentials, NotFound: gone", 1},
      {"json error with a charset is text", {{"status", 400}, {"headers", {{"Content-Type", "application/json; charset=utf-8"}}}, {"body", "{}"}},
       "failed to load credentials, : {}", 1},
      {"plain text server error is retried", {{"status", 503}, {"body", "busy"}}, "failed to load credentials, exceeded maximum number of attempts, 3, : busy", 3},
      {"429 is retried", {{"status", 429}, {"body", "slow down"}}, "failed to load credentials, exceeded maximum number of attempts, 3, : slow down", 3},
  };
  for (const auto& c : cases) {
    // A new server for every row keeps the request count from including earlier rows.
    auto s = serve(json::array({c.response}));
    auto r = provider(*s)->Retrieve(nullptr);
    EXPECT_EQ(s->Requests().size(), c.wantRequests) << c.name;
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->AccessKeyID, "AK");
      EXPECT_EQ(r->SessionToken, "T");
      EXPECT_FALSE(r->CanExpire);
      EXPECT_EQ(r->Source, "CredentialsEndpointProvider");
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // full message goes on with the status and the endpoint address, and the address changes
      // with the server.
      EXPECT_EQ(r.error().Message().rfind(c.wantErr, 0), 0u) << c.name << ": " << r.error().Message();
    }
  }
}

// Checks that the typed error can still be found beneath the text Retrieve wraps around it, and
// that a document with an Expiration marks the credentials as expiring.
TEST_F(Endpoint, FaultAndExpiry) {
  auto s = serve(json::array({{{"status", 404}, {"headers", {{"Content-Type", "application/json"}}}, {"body", R"({"code":"NotFound","message":"x"})"}}}));
  auto r = provider(*s)->Retrieve(nullptr);
  ASSERT_FALSE(r.ok());
  auto* ee = wexby::Find<internal::client::EndpointError>(r.error());
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->GetErrorFault(), wexby::ErrorFault::Client);
  EXPECT_EQ(ee->HTTPStatusCode(), 404);

  auto e = serve(json::array({{{"status", 200}, {"body", R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"2030-01-02T03:04:05Z"})"}}}));
  auto ok = provider(*e)->Retrieve(nullptr);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->CanExpire);
}

// Covers the sources of the token in turn: static, provider over static, none, and one that is
// refused.
TEST_F(Endpoint, AuthorizationToken) {
  const json good = json::array({{{"status", 200}, {"body", R"({"AccessKeyId":"AK","SecretAccessKey":"SK"})"}}});
  // All the providers below share this server, so its request list grows in call order and reqs[0]
  // to reqs[2] match the three calls.
  auto s = serve(good);
  ASSERT_TRUE(provider(*s, {[](Options& o) { o.AuthorizationToken = "Basic abc"; }})->Retrieve(nullptr).ok());
  ASSERT_TRUE(provider(*s, {[](Options& o) {
                o.AuthorizationToken = "static";
                o.AuthorizationTokenProvider = std::make_shared<TokenProviderFunc>([] { return kestrix::Result<std::string>("from-provider"); });
              }})->Retrieve(nullptr).ok());
  ASSERT_TRUE(provider(*s)->Retrieve(nullptr).ok());
  auto reqs = s->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "Basic abc");
  EXPECT_EQ(HeaderOf(reqs[0], "Accept"), "application/json");
  EXPECT_EQ(HeaderOf(reqs[1], "Authorization"), "from-provider");
  EXPECT_EQ(HeaderOf(reqs[2], "Authorization"), "");

  auto bad = provider(*s, {[](Options& o) { o.AuthorizationToken = "tok\nX-Injected: 1"; }})->Retrieve(nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "failed to load credentials, resolve auth token: authorization token contains invalid newline sequence");
  // The count is still 3, which shows that the token with a line break was refused before a
  // request went out.
  EXPECT_EQ(s->Requests().size(), 3u);
}

}  // namespace
}  // namespace zel::credentials::endpointcreds

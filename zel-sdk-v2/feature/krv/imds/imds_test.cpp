/*
 * Runs the metadata client against a local fake server and checks the requests that server
 * recorded, the errors returned and the lines logged. The fixture starts a server from a JSON
 * description, points a client at it and captures its log. The tests cover the life of the session
 * token first: fetching, reuse, expiry, refusal and a request that hangs. The rest cover answers,
 * endpoint settings and path joining, and the ones in the IMDSClient suite need no server.
 */
#include "zel-sdk-v2/feature/krv/imds/imds.h"

#include <gtest/gtest.h>

#include <mutex>

#include "wexby/errors.h"
#include "wexby/testkit/fake_server.h"
#include "wexby/transport/http/request.h"

namespace zel::feature::krv::imds {
namespace {

using nlohmann::json;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// Stores each line as its classification, a blank and the formatted message, which is why tests
// can look for prefixes such as "WARN falling back" or "DEBUG Response".
struct Capture : wexby::logging::Logger {
  std::mutex mu;
  std::vector<std::string> lines;
  void Logf(const wexby::logging::Classification& c, const std::string& f, const kestrix::FmtArgs& a) override {
    // Guards lines against calls from several threads; the tests read them without the lock once
    // the client's calls have returned.
    std::lock_guard<std::mutex> l(mu);
    lines.push_back(c + " " + kestrix::SprintfArgs(f, a));
  }
};

const char* kDoc = R"({"instanceId":"i-0123456789abcdef0","instanceType":"m5.large","region":"us-east-1","accountId":"123456789012"})";

class IMDS : public ::testing::Test {
 protected:
  // Skips the fixture's tests, without failing them, where python3 is not installed.
  void SetUp() override {
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  }
  std::unique_ptr<FakeServer> start(json imds) {
    // A test that passes its own "paths" replaces this whole default set; nothing is merged.
    if (!imds.contains("paths"))
      imds["paths"] = {{"/latest/meta-data/instance-id", "i-0123456789abcdef0"},
                       {"/latest/meta-data/empty", ""},
                       {"/latest/dynamic/instance-identity/document", kDoc}};
    auto s = FakeServer::Start(json{{"imds", imds}});
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? std::move(*s) : nullptr;
  }
  ClientPtr client(const FakeServer& s, std::vector<OptionFunc> more = {}) {
    Options o;
    o.Endpoint = s.URL();
    o.Logger = log;
    return New(o, more);
  }
  static std::string read(const ReadCloserPtr& c) {
    auto b = wexby::io::ReadAll(*c);
    (void)c->Close();  // the read's text is what the tests compare
    // The marker text differs from the expected bodies, so a failed read cannot pass for an empty
    // one.
    return b.value_or("<read failed>");
  }
  static int count(const FakeServer& s, const std::string& method) {
    int n = 0;
    // The comparison gives a bool, which adds 1 for a match and 0 otherwise.
    for (const auto& r : s.Requests()) n += r["method"] == method;
    return n;
  }
  std::shared_ptr<Capture> log = std::make_shared<Capture>();
};

// The server demands a token here, so a GET sent without one could not succeed.
TEST_F(IMDS, SessionTokenIsFetchedOnceAndSentWithEveryGet) {
  auto s = start({{"token", "tok-1"}, {"require_token", true}});
  auto c = client(*s);
  auto id = c->GetMetadata(nullptr, {"instance-id"});
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(read(id->Content), "i-0123456789abcdef0");
  auto region = c->GetRegion(kestrix::Context::Background());
  ASSERT_TRUE(region.ok()) << region.error().Message();
  EXPECT_EQ(*region, "us-east-1");
  auto doc = c->GetInstanceIdentityDocument(nullptr);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->Document.AccountID, "123456789012");
  EXPECT_EQ(doc->Document.InstanceType, "m5.large");

  auto reqs = s->Requests();
  // One PUT for the token and three GETs: the instance id, the document behind GetRegion, and the
  // document again, which is not cached between calls.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["path"], "/latest/api/token");
  // The lifetime is asked for in seconds, so 300 is five minutes.
  EXPECT_EQ(HeaderOf(reqs[0], "X-Zel-Krv-Metadata-Token-Ttl-Seconds"), "300");
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i]["method"], "GET");
    EXPECT_EQ(HeaderOf(reqs[i], "X-Zel-Krv-Metadata-Token"), "tok-1");
    EXPECT_NE(HeaderOf(reqs[i], "User-Agent").find("ft/krv-imds"), std::string::npos) << HeaderOf(reqs[i], "User-Agent");
  }
  EXPECT_EQ(reqs[1]["path"], "/latest/meta-data/instance-id");
  EXPECT_TRUE(log->lines.empty());
}

// With all four request and response log modes on, neither the token nor the metadata value may
// show up in a log line.
TEST_F(IMDS, WireLogHoldsNoSecrets) {
  auto s = start({{"token", "tok-secret-1"}, {"require_token", true}});
  auto c = client(*s, {[](Options& o) {
    o.ClientLogMode_.bits = zel::ClientLogMode::Request | zel::ClientLogMode::RequestWithBody | zel::ClientLogMode::Response |
                            zel::ClientLogMode::ResponseWithBody;
  }});
  ASSERT_TRUE(c->GetMetadata(nullptr, {"instance-id"}).ok());
  ASSERT_FALSE(log->lines.empty());
  bool sawResponse = false;
  for (const auto& l : log->lines) {
    EXPECT_EQ(l.find("tok-secret-1"), std::string::npos) << l;
    EXPECT_EQ(l.find("i-0123456789abcdef0"), std::string::npos) << l;
    sawResponse = sawResponse || l.find("DEBUG Response") == 0;
  }
  // Without this the loop above could pass on a log that holds no response at all.
  EXPECT_TRUE(sawResponse);
}

// A lifetime of 0 puts the expiry at the moment of the fetch, so by the second call the clock has
// moved past it and another PUT goes out.
TEST_F(IMDS, ZeroLifetimeTokenIsFetchedAgain) {
  auto s = start({{"token", "tok-1"}, {"ttl_s", 0}});
  auto c = client(*s);
  ASSERT_TRUE(c->GetMetadata(nullptr, {"instance-id"}).ok());
  ASSERT_TRUE(c->GetMetadata(nullptr, {"instance-id"}).ok());
  EXPECT_EQ(count(*s, "PUT"), 2);
}

// A 403 on the PUT switches tokens off for this client when the fallback is allowed, and
// EnableFallback is left at Unknown, which allows it.
TEST_F(IMDS, RefusedTokenFallsBackToTokenlessCalls) {
  auto s = start({{"token_status", 403}});
  auto c = client(*s);
  auto a = c->GetMetadata(nullptr, {"instance-id"});
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(c->GetMetadata(nullptr, {"instance-id"}).ok());
  // The second call finds the provider disabled and goes straight to its GET, so there is still
  // one PUT and, below, one warning.
  EXPECT_EQ(count(*s, "PUT"), 1);
  for (const auto& r : s->Requests())
    if (r["method"] == "GET") {
      EXPECT_EQ(HeaderOf(r, "X-Zel-Krv-Metadata-Token"), "");
    }
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(log->lines[0].rfind("WARN falling back to IMDSv1: operation error krvimds: getToken, ", 0), 0u) << log->lines[0];
}

// The same 403 as above, but with the fallback set to False the call ends before a GET is sent,
// and no fallback warning is logged.
TEST_F(IMDS, RefusedTokenWithoutFallbackFails) {
  auto s = start({{"token_status", 403}});
  auto c = client(*s, {[](Options& o) { o.EnableFallback = zel::Ternary::False; }});
  auto r = c->GetMetadata(nullptr, {"instance-id"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("failed to get API token"), std::string::npos) << r.error().Message();
  EXPECT_EQ(count(*s, "PUT"), 1);
  EXPECT_EQ(count(*s, "GET"), 0);
  EXPECT_TRUE(log->lines.empty());
}

// Status 400 is returned before the fallback is considered, so even the default setting gives an
// error and no GET.
TEST_F(IMDS, BadRequestOnTheTokenFailsWhateverTheFallback) {
  auto s = start({{"token_status", 400}});
  auto r = client(*s)->GetMetadata(nullptr, {"instance-id"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("failed to get API token"), std::string::npos);
  EXPECT_EQ(count(*s, "GET"), 0);
}

// The token request never gets an answer, so the two-second deadline ends the first call. Its
// result is left open, because what counts is that the provider has been switched off by then.
TEST_F(IMDS, UnansweredTokenRequestDisablesTokens) {
  auto s = start({{"token_hang", true}});
  auto c = client(*s);
  auto [ctx, cancel] = kestrix::Context::WithTimeout(kestrix::Context::Background(), std::chrono::seconds(2));
  (void)c->GetMetadata(ctx, {"instance-id"});
  cancel();
  // No deadline is set here, so this call would get stuck on the hanging PUT if it still asked for
  // a token.
  auto later = c->GetMetadata(nullptr, {"instance-id"});
  ASSERT_TRUE(later.ok()) << later.error().Message();
  EXPECT_EQ(read(later->Content), "i-0123456789abcdef0");
  auto reqs = s->Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back()["method"], "GET");
  EXPECT_EQ(HeaderOf(reqs.back(), "X-Zel-Krv-Metadata-Token"), "");
}

// A 404 must stay reachable in the error chain as a ResponseError with its status, while an
// existing path with an empty body is a success.
TEST_F(IMDS, Answers) {
  auto s = start({{"token", "t"}});
  auto c = client(*s);
  auto missing = c->GetMetadata(nullptr, {"nope"});
  ASSERT_FALSE(missing.ok());
  auto* re = wexby::Find<wexby::transport::http::ResponseError>(missing.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->HTTPStatusCode(), 404);
  auto empty = c->GetMetadata(nullptr, {"empty"});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(read(empty->Content), "");
}

// The document parses but has no "region" key, which must give an error, not an empty region.
TEST_F(IMDS, RegionMissingFromTheDocument) {
  auto s = start({{"paths", {{"/latest/dynamic/instance-identity/document", R"({"instanceId":"i-1"})"}}}});
  auto r = client(*s)->GetRegion(kestrix::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("instance metadata did not return a region value"), std::string::npos) << r.error().Message();
}

// Only the scheme, host and port of the configured endpoint count: "/prefix" does not reach the
// server.
TEST_F(IMDS, ConfiguredEndpointPathIsDropped) {
  auto s = start({});
  Options o;
  o.Endpoint = s->URL() + "/prefix";
  ASSERT_TRUE(New(o)->GetMetadata(nullptr, {"instance-id"}).ok());
  EXPECT_EQ(s->Requests().back()["path"], "/latest/meta-data/instance-id");
}

// Nothing listens on the port, so a client that tried to connect would report a different error
// from the one expected.
TEST(IMDSClient, DisabledSendsNothing) {
  Options o;
  o.Endpoint = "http://127.0.0.1:" + std::to_string(wexby::testkit::ClosedPort());
  o.ClientEnableState_ = ClientEnableState::Disabled;
  auto r = New(o)->GetMetadata(nullptr, {"instance-id"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "operation error krvimds: GetMetadata, access disabled to KRV IMDS via client option, or \"ZEL_KRV_METADATA_DISABLED\" environment variable");
}

TEST(IMDSClient, EndpointModes) {
  Options o;
  // The enum has a fixed underlying type, so 3 is a legal value without a name. Endpoint stays
  // empty, which leaves the mode to decide the address.
  o.EndpointMode = EndpointModeState(3);
  o.ClientEnableState_ = ClientEnableState::Enabled;
  auto r = New(o)->GetMetadata(nullptr, {"instance-id"}, {[](Options& x) { x.disableAPIToken = true; }});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "operation error krvimds: GetMetadata, unsupported IMDS endpoint mode");
}

// Slashes at the joint and doubled ones collapse to one, a trailing slash survives, and an empty
// addition leaves the base unchanged.
TEST(IMDSClient, Paths) {
  EXPECT_EQ(appendURIPath("/latest/meta-data", "instance-id"), "/latest/meta-data/instance-id");
  EXPECT_EQ(appendURIPath("/latest/meta-data", "network/interfaces/macs/"), "/latest/meta-data/network/interfaces/macs/");
  EXPECT_EQ(appendURIPath("/latest/meta-data", ""), "/latest/meta-data");
  EXPECT_EQ(appendURIPath("/latest/meta-data", "/duv/security-credentials/"), "/latest/meta-data/duv/security-credentials/");
  // The doubled slash collapses and ".." removes "b", which leaves "a/c".
  EXPECT_EQ(appendURIPath("/latest/meta-data", "a//b/../c"), "/latest/meta-data/a/c");
}

}  // namespace
}  // namespace zel::feature::krv::imds

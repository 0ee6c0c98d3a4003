/*
 * Exercises the sign-in client end to end against a fake local HTTP server, and its endpoint rules
 * without any network. signin() starts the server with canned replies and points a client at it;
 * the tests then send the request from refresh() and check the recorded request, the decoded
 * output or the error text. Tests that need the server are skipped when Python is absent. The
 * rules test calls EvaluateRules directly on the table in Constants().
 */
#include "zel-sdk-v2/service/signin/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/testutil/matchers.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::service::signin {
namespace {

using kestrix::testutil::IsOk;
using nlohmann::json;
using ::testing::HasSubstr;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// The client is declared last and so destroyed first, while the server it talks to still exists.
struct Signin {
  std::unique_ptr<FakeServer> server;
  std::shared_ptr<Client> client;
};

// Serves the given replies on one POST route below base. If the server cannot start, both pointers
// stay null, which is why callers assert on client before using it.
Signin signin(json responses, const std::string& base = "") {
  Signin s;
  auto srv = FakeServer::Start({{"routes", {{{"method", "POST"}, {"path", base + "/v1/token"}, {"responses", responses}}}}});
  if (!srv) {
    // ADD_FAILURE records the failure without returning, as an ASSERT macro cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << srv.error().Message();
    return s;
  }
  s.server = std::move(*srv);
  Options o;
  o.Region = "us-east-1";
  // The base path is part of the endpoint, so the client has to join it with /v1/token rather than
  // replace it.
  o.BaseEndpoint = s.server->URL() + base;
  // Caps the backoff at 5 ms so that a retried error reply does not slow the tests.
  o.Retryer = zel::retry::NewStandard({[](zel::retry::StandardOptions& so) { so.MaxBackoff = std::chrono::milliseconds(5); }});
  s.client = New(o);
  return s;
}

// Sets the two required members and the refresh token; the rest stay unset so the body check can
// show that they are omitted.
CreateOAuth2TokenInput refresh() {
  CreateOAuth2TokenInput in;
  in.TokenInput = types::CreateOAuth2TokenRequestBody{};
  in.TokenInput->ClientId = "CID";
  in.TokenInput->GrantType = "refresh_token";
  in.TokenInput->RefreshToken = "RT";
  return in;
}

TEST(CreateOAuth2Token, PostsThePayloadUnsignedAndReadsTheReply) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  json reply = {{"accessToken", {{"accessKeyId", "AK"}, {"secretAccessKey", "SK"}, {"sessionToken", "ST"}}},
                {"expiresIn", 3600},
                {"refreshToken", "RT2"},
                {"tokenType", "T"}};
  // A non-empty base proves the path is joined: the request must arrive at /base/v1/token.
  auto s = signin({{{"status", 200}, {"body", reply.dump()}}}, "/base");
  ASSERT_TRUE(s.client);
  auto in = refresh();
  auto out = s.client->CreateOAuth2Token(nullptr, &in);
  ASSERT_THAT(out, IsOk());
  ASSERT_TRUE(out->TokenOutput);
  EXPECT_EQ(out->TokenOutput->ExpiresIn, 3600);
  EXPECT_EQ(out->TokenOutput->AccessToken->SessionToken, "ST");
  // A member absent from the reply stays unset instead of becoming an empty string.
  EXPECT_FALSE(out->TokenOutput->IdToken);
  auto r = s.server->Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["path"], "/base/v1/token");
  // Compared as text, so this also pins the member order and the absence of a TokenInput wrapper.
  EXPECT_EQ(r[0]["body"], R"({"clientId":"CID","grantType":"refresh_token","refreshToken":"RT"})");
  EXPECT_EQ(HeaderOf(r[0], "Content-Type"), "application/json");
  // The operation is set to use no auth, so no signature may appear.
  EXPECT_EQ(HeaderOf(r[0], "Authorization"), "");
}

// Each case sends status 400, yet the server error must still report a Server fault: the fault
// comes from the error type, not the status.
TEST(CreateOAuth2Token, ErrorRepliesKeepTheirOAuthCode) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  struct Case {
    std::string body, want, code;
    wexby::ErrorFault fault;
  } cases[] = {
      {R"({"__type":"AccessDeniedException","error":"TOKEN_EXPIRED","message":"expired"})", "AccessDeniedException: expired", "TOKEN_EXPIRED",
       wexby::ErrorFault::Client},
      {R"({"__type":"InternalServerException","error":"server_error"})", "InternalServerException: ", "server_error", wexby::ErrorFault::Server},
      {R"({"__type":"TooManyRequestsError","Message":"slow"})", "TooManyRequestsError: slow", "", wexby::ErrorFault::Client},
  };
  // A new server per case keeps the replies of one case from reaching another.
  for (const auto& c : cases) {
    auto s = signin({{{"status", 400}, {"body", c.body}}});
    ASSERT_TRUE(s.client);
    auto in = refresh();
    auto out = s.client->CreateOAuth2Token(nullptr, &in);
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(out.error().Message(), HasSubstr("operation error Signin: CreateOAuth2Token, "));
    EXPECT_THAT(out.error().Message(), HasSubstr(c.want));
    // Searches for the shared base class, so one lookup covers the different concrete errors
    // inside the operation error.
    auto e = wexby::Find<types::OAuth2Error>(out.error());
    ASSERT_TRUE(e) << c.body;
    // The third case has no "error" member and expects an empty code; its capitalised "Message"
    // must be read all the same.
    EXPECT_EQ(e->Error_, c.code);
    EXPECT_EQ(e->GetErrorFault(), c.fault);
  }
}

TEST(CreateOAuth2Token, ValidationAndReplyReaders) {
  // No region or endpoint is set. The calls still report missing fields, which shows that
  // validation runs before the endpoint is resolved.
  auto client = New(Options{});
  // A null input is treated like an empty one and gives the TokenInput error.
  auto none = client->CreateOAuth2Token(nullptr, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().Message(), HasSubstr("1 validation error(s) found.\n- missing required field, CreateOAuth2TokenInput.TokenInput.\n"));
  CreateOAuth2TokenInput empty;
  empty.TokenInput = types::CreateOAuth2TokenRequestBody{};
  auto two = client->CreateOAuth2Token(nullptr, &empty);
  ASSERT_FALSE(two.ok());
  EXPECT_THAT(two.error().Message(), HasSubstr("2 validation error(s) found.\n- missing required field, CreateOAuth2TokenInput.TokenInput.ClientId.\n"
                                               "- missing required field, CreateOAuth2TokenInput.TokenInput.GrantType.\n"));
  // Placed after the validation checks so that those run on machines without Python too.
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // The quoted "3600" must be refused: a string is not converted to a number.
  auto s = signin({{{"status", 200}, {"body", R"({"expiresIn":"3600"})"}}});
  ASSERT_TRUE(s.client);
  auto in = refresh();
  auto bad = s.client->CreateOAuth2Token(nullptr, &in);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Message(), HasSubstr("failed to decode response body with invalid JSON, expected ExpiresIn to be json.Number, got string instead"));
  // An empty 200 reply counts as success and leaves TokenOutput unset.
  auto e = signin({{{"status", 200}, {"body", ""}}});
  ASSERT_TRUE(e.client);
  auto empty2 = e.client->CreateOAuth2Token(nullptr, &in);
  ASSERT_THAT(empty2, IsOk());
  EXPECT_FALSE(empty2->TokenOutput);
}

// Covers the partition hosts, the FIPS and dual-stack variants, and the custom endpoint with and
// without FIPS. The eusc-de-east-1 case reaches the unconditional last row, and the final case has
// neither region nor endpoint.
TEST(SigninEndpoints, Rules) {
  struct Case {
    std::optional<std::string> region;
    bool fips, dual;
    std::optional<std::string> endpoint;
    std::string want;
  } cases[] = {
      {"us-east-1", false, false, {}, "https://us-east-1.signin." + WebDomain},
      {"cn-north-1", false, false, {}, "https://cn-north-1.signin." + ChinaDomain},
      {"us-gov-west-1", false, false, {}, "https://us-gov-west-1.signin." + GovDomain},
      {"eusc-de-east-1", false, false, {}, "https://signin.eusc-de-east-1.zelcloud.eu"},
      {"us-east-1", false, true, {}, "https://signin.us-east-1.api.zel"},
      {"us-east-1", true, false, {}, "https://signin-fips.us-east-1.zelcloud.com"},
      {"us-east-1", true, true, {}, "https://signin-fips.us-east-1.api.zel"},
      {{}, false, false, std::string("http://127.0.0.1:9"), "http://127.0.0.1:9"},
      {"us-east-1", true, false, std::string("http://x"), "error: endpoint rule error, Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{}, false, false, {}, "error: endpoint rule error, Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // The parameters take dual stack before FIPS, the reverse of the order in Case; swapping them
    // would still compile, as both are bool.
    zel::internal::serviceframe::EndpointParameters p{c.region, c.dual, c.fips, c.endpoint};
    auto r = zel::internal::serviceframe::EvaluateRules(Constants()->Rules, p);
    // Turns a rule error into text so that one column can hold either a URL or a failure.
    EXPECT_EQ(r.ok() ? r->URI.String() : "error: " + r.error().Message(), c.want) << c.region.value_or("-");
  }
}

}  // namespace
}  // namespace zel::service::signin

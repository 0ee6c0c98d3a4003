/*
 * Drives the client against a scripted HTTP server and checks both sides of each exchange: the
 * request the server recorded and the output or error the caller got. The oidc helper starts a
 * server with one route and returns it with a client pointed at it, and refresh supplies a valid
 * token request. Tests that start the server are skipped when python3 is missing. Input validation
 * and the endpoint rules are checked without a server.
 */
#include "zel-sdk-v2/service/ssooidc/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/testutil/matchers.h"
#include "wexby/logging/logger.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/zel/credentials.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::service::ssooidc {
namespace {

using kestrix::testutil::IsOk;
using nlohmann::json;
using ::testing::HasSubstr;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// Keeps the server alive for as long as its client. Members are destroyed in reverse order, so the
// client goes before the server it talks to.
struct OIDC {
  std::unique_ptr<FakeServer> server;
  std::shared_ptr<Client> client;
};

// Starts a server with a single POST route and a client for it. If the server can't start, the
// failure is recorded and client stays null, which is why callers assert on client before using
// it. The sigv4 value is passed to the server only when given.
OIDC oidc(json responses, const std::string& path = "/token", zel::CredentialsProviderPtr creds = nullptr, json sigv4 = nullptr) {
  OIDC o;
  // The brace depth decides the JSON shape: a list of string-keyed pairs becomes an object, and
  // the extra pair of braces around it makes "routes" an array holding that one object.
  json script = {{"routes", {{{"method", "POST"}, {"path", path}, {"responses", responses}}}}};
  if (!sigv4.is_null()) script["sigv4"] = sigv4;
  auto s = FakeServer::Start(script);
  if (!s) {
    ADD_FAILURE() << s.error().Message();
    return o;
  }
  o.server = std::move(*s);
  Options opt;
  opt.Region = "us-east-1";
  opt.BaseEndpoint = o.server->URL();
  opt.Credentials = std::move(creds);
  // Caps the wait between attempts at 5 ms, so error replies that are retried don't slow the
  // tests.
  opt.Retryer = zel::retry::NewStandard({[](zel::retry::StandardOptions& so) { so.MaxBackoff = std::chrono::milliseconds(5); }});
  o.client = New(opt);
  return o;
}

// A request that passes validation, with a distinct value in each member so that tests can look
// for it in bodies and logs.
CreateTokenInput refresh() {
  CreateTokenInput in;
  in.ClientId = "CID";
  in.ClientSecret = "CSECRET";
  in.GrantType = "refresh_token";
  in.RefreshToken = "RT";
  return in;
}

// The client is given credentials on purpose: CreateToken must still send no Authorization header.
TEST(CreateToken, PostsTheBodyUnsignedAndReadsTheReply) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // 4294967297 is 2^32 + 1, so narrowing it to the 32-bit ExpiresIn leaves 1, the value expected
  // below.
  json reply = {{"accessToken", "AT"}, {"expiresIn", 4294967297LL}, {"refreshToken", "RT2"}, {"tokenType", "Bearer"}, {"AccessToken", "ignored"}};
  auto o = oidc({{{"status", 200}, {"body", reply.dump()}}}, "/token",
                std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{"AKIDTEST", "SECRETTEST", ""}));
  ASSERT_TRUE(o.client);
  auto in = refresh();
  auto out = o.client->CreateToken(nullptr, &in);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->AccessToken, "AT");
  EXPECT_EQ(out->ExpiresIn, 1);
  EXPECT_EQ(out->RefreshToken, "RT2");
  EXPECT_FALSE(out->IdToken);
  auto reqs = o.server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Compared as text rather than parsed, which also pins the member order and the absence of unset
  // members.
  EXPECT_EQ(reqs[0]["body"], R"({"clientId":"CID","clientSecret":"CSECRET","grantType":"refresh_token","refreshToken":"RT"})");
  EXPECT_EQ(HeaderOf(reqs[0], "Content-Type"), "application/json");
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "");
}

// Pins the difference between empty and unset: the empty secret and the empty scope list appear in
// the body, while members never assigned, such as Code, don't.
TEST(CreateToken, BodyMembersAsGiven) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  auto o = oidc({{{"status", 200}, {"body", ""}}});
  ASSERT_TRUE(o.client);
  CreateTokenInput in;
  in.ClientId = "C";
  in.ClientSecret = "";
  in.GrantType = "authorization_code";
  in.Scope = std::vector<std::string>{};
  auto out = o.client->CreateToken(nullptr, &in);
  ASSERT_THAT(out, IsOk());
  // An empty body with status 200 counts as success and leaves the output at its defaults.
  EXPECT_FALSE(out->AccessToken);
  EXPECT_EQ(out->ExpiresIn, 0);
  EXPECT_EQ(o.server->Requests()[0]["body"], R"({"clientId":"C","clientSecret":"","grantType":"authorization_code","scope":[]})");
}

// Follows an error reply from its JSON to the typed exception, then tries replies that have no
// matching type, lack details or can't be decoded.
TEST(CreateToken, ErrorReplies) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // The type is written in lower case to show that the match with InvalidGrantException ignores
  // case.
  auto o = oidc({{{"status", 400},
                  {"body", R"({"__type":"invalidgrantexception","error":"invalid_grant","error_description":"Invalid refresh token provided","message":"m"})"}}});
  ASSERT_TRUE(o.client);
  auto in = refresh();
  auto out = o.client->CreateToken(nullptr, &in);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().Message(), HasSubstr("operation error SSO OIDC: CreateToken, "));
  EXPECT_THAT(out.error().Message(), HasSubstr("InvalidGrantException: "));
  auto e = wexby::Find<types::InvalidGrantException>(out.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Error_, "invalid_grant");
  EXPECT_EQ(e->Error_description, "Invalid refresh token provided");
  // The reply's "message" member is not stored in the typed error, so its text falls back to
  // error_description, as the next check shows.
  EXPECT_FALSE(e->Message_);
  EXPECT_EQ(e->Message(), "InvalidGrantException: Invalid refresh token provided");

  // In order: a code without its own class keeps its code and message in a generic API error; a
  // known code without a description still names itself; a number where "error" needs a string
  // turns into a decoding error; an empty body gives UnknownError.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"__type":"ThrottlingException","message":"slow"})", "api error ThrottlingException: slow"},
      {R"({"__type":"InvalidRequestRegionException"})", "api error InvalidRequestRegionException"},
      {R"({"__type":"InternalServerException","error":5})", "expected Error to be of type string, got json.Number instead"},
      {"", "UnknownError"},
  };
  for (const auto& c : cases) {
    // A new server and client for each case, since a script holds the single reply under test.
    auto f = oidc({{{"status", 400}, {"body", c.body}}});
    ASSERT_TRUE(f.client);
    auto r = f.client->CreateToken(nullptr, &in);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), HasSubstr(c.want)) << c.body;
  }
}

// The validation half comes before the python3 check so that it runs on machines without it.
// Default options, with neither region nor endpoint, are enough because the call fails before
// anything is sent.
TEST(CreateToken, ValidationAndReplyReaders) {
  auto client = New(Options{});
  CreateTokenInput onlyId;
  onlyId.ClientId = "C";
  auto v = client->CreateToken(nullptr, &onlyId);
  ASSERT_FALSE(v.ok());
  // The problems are gathered into one error instead of stopping at the first. ClientId is set, so
  // 2 are counted.
  EXPECT_THAT(v.error().Message(), HasSubstr("2 validation error(s) found.\n- missing required field, CreateTokenInput.ClientSecret.\n"
                                             "- missing required field, CreateTokenInput.GrantType.\n"));
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // A quoted number is not converted, and a fraction is rejected rather than cut to 3600. Both
  // turn a status 200 reply into an error.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"expiresIn":"3600"})", "expected ExpirationInSeconds to be json.Number, got string instead"},
      {R"({"expiresIn":3600.5})", "strconv.ParseInt: parsing \"3600.5\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto f = oidc({{{"status", 200}, {"body", c.body}}});
    ASSERT_TRUE(f.client);
    auto in = refresh();
    auto r = f.client->CreateToken(nullptr, &in);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), HasSubstr("failed to decode response body with invalid JSON, " + c.want));
  }
}

// The same operation is run twice, with and without credentials; missing credentials lead to an
// unsigned request, not to a failure.
TEST(CreateTokenWithDUV, SignedWithCredentialsUnsignedWithout) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // Gives the server the key pair the client signs with, so that it can verify the signature and
  // report "ok".
  json sigv4 = {{"keys", {{"AKIDTEST", "SECRETTEST"}}}};
  // Two edge cases in one reply: the null in the list must become "", giving {"a", ""}, and the
  // empty object must still produce a present ZelAdditionalDetails, though nothing inside it is
  // set.
  json reply = {{"accessToken", "AT"}, {"scope", {"a", nullptr}}, {"zelAdditionalDetails", json::object()}};
  CreateTokenWithDUVInput in;
  in.ClientId = "C";
  in.GrantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
  {
    auto o = oidc({{{"status", 200}, {"body", reply.dump()}}}, "/token",
                  std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{"AKIDTEST", "SECRETTEST", ""}), sigv4);
    ASSERT_TRUE(o.client);
    auto out = o.client->CreateTokenWithDUV(nullptr, &in);
    ASSERT_THAT(out, IsOk());
    ASSERT_TRUE(out->Scope);
    EXPECT_EQ(*out->Scope, (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(out->ZelAdditionalDetails);
    auto r = o.server->Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["signature"], "ok");
    // This operation shares the /token path with CreateToken; the query string is what sets its
    // requests apart.
    EXPECT_EQ(r[0]["query"], "zel_duv=t");
    EXPECT_EQ(r[0]["body"], R"({"clientId":"C","grantType":"urn:ietf:params:oauth:grant-type:jwt-bearer"})");
    // The credential scope in the header has to carry the region from Options and the signing name
    // sso-oauth, which differs from the host prefix "oidc".
    EXPECT_NE(HeaderOf(r[0], "Authorization").find("/us-east-1/sso-oauth/"), std::string::npos) << HeaderOf(r[0], "Authorization");
  }
  {
    auto o = oidc({{{"status", 200}, {"body", reply.dump()}}});
    ASSERT_TRUE(o.client);
    ASSERT_THAT(o.client->CreateTokenWithDUV(nullptr, &in), IsOk());
    EXPECT_EQ(HeaderOf(o.server->Requests()[0], "Authorization"), "");
  }
}

// Covers the two operations that have their own paths, so each gets a server routed to its path.
TEST(RegisterClientAndDeviceAuthorization, BodiesRepliesAndValidation) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  auto reg = oidc({{{"status", 200}, {"body", R"({"clientId":"C","clientSecretExpiresAt":1700000000})"}}}, "/client/register");
  ASSERT_TRUE(reg.client);
  RegisterClientInput rin;
  rin.ClientName = "kx";
  rin.ClientType = "public";
  // Set but empty, so it must be sent as "grantTypes":[], while RedirectUris is unset and must be
  // left out.
  rin.GrantTypes = std::vector<std::string>{};
  rin.Scopes = std::vector<std::string>{"a", "b"};
  auto rout = reg.client->RegisterClient(nullptr, &rin);
  ASSERT_THAT(rout, IsOk());
  EXPECT_EQ(rout->ClientSecretExpiresAt, 1700000000);
  EXPECT_EQ(reg.server->Requests()[0]["body"], R"({"clientName":"kx","clientType":"public","grantTypes":[],"scopes":["a","b"]})");

  auto dev = oidc({{{"status", 200}, {"body", R"({"interval":5,"expiresIn":600})"}}}, "/device_authorization");
  ASSERT_TRUE(dev.client);
  StartDeviceAuthorizationInput din{std::string("C"), std::string("S"), std::string("https://start")};
  auto dout = dev.client->StartDeviceAuthorization(nullptr, &din);
  ASSERT_THAT(dout, IsOk());
  EXPECT_EQ(dout->Interval, 5);
  EXPECT_EQ(dout->ExpiresIn, 600);
  // A null input is treated as an empty one: the result is an error listing the 3 required
  // members, not a crash.
  auto none = dev.client->StartDeviceAuthorization(nullptr, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().Message(), HasSubstr("3 validation error(s) found.\n- missing required field, StartDeviceAuthorizationInput.ClientId.\n"));
}

// Turns on logging of requests and replies with their bodies, runs the three operations that carry
// secrets here, and checks that none of those values reach the log.
TEST(OIDCLogging, WireLogsCarryNoSecrets) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // Spells out json::array because nested braces alone could be read as an object.
  auto route = [](const std::string& path, const std::string& body) {
    return json{{"method", "POST"}, {"path", path}, {"responses", json::array({json{{"status", 200}, {"body", body}}})}};
  };
  json routes = json::array({route("/token", R"({"accessToken":"NEWAT","refreshToken":"NEWRT"})"),
                             route("/client/register", R"({"clientSecret":"ISSUEDSECRET"})"),
                             route("/device_authorization", R"({"deviceCode":"DEVCODE"})")});
  auto srv = FakeServer::Start(json{{"routes", routes}});
  ASSERT_TRUE(srv.ok());
  // Declared before the client so that the stream outlives the logger writing to it.
  std::ostringstream logs;
  Options opt;
  opt.Region = "us-east-1";
  opt.BaseEndpoint = (*srv)->URL();
  opt.Logger = wexby::logging::NewStandardLogger(logs);
  // The body bits matter most: without them the secrets would be missing from the log simply
  // because bodies aren't written.
  opt.ClientLogMode_.bits = zel::ClientLogMode::Request | zel::ClientLogMode::RequestWithBody | zel::ClientLogMode::Response |
                            zel::ClientLogMode::ResponseWithBody;
  auto client = New(opt);
  auto in = refresh();
  ASSERT_THAT(client->CreateToken(nullptr, &in), IsOk());
  RegisterClientInput reg{std::string("kx"), std::string("public")};
  ASSERT_THAT(client->RegisterClient(nullptr, &reg), IsOk());
  StartDeviceAuthorizationInput dev{std::string("C"), std::string("CSECRET"), std::string("https://start")};
  ASSERT_THAT(client->StartDeviceAuthorization(nullptr, &dev), IsOk());
  // Proves that logging took place; on an empty log the checks below would pass without testing
  // anything.
  EXPECT_NE(logs.str().find("POST /token"), std::string::npos) << logs.str();
  // RT is searched with its JSON quotes, because the bare letters could occur inside unrelated log
  // text.
  for (const char* secret : {"CSECRET", "\"RT\"", "NEWAT", "NEWRT", "ISSUEDSECRET", "DEVCODE"}) EXPECT_EQ(logs.str().find(secret), std::string::npos) << secret;
}

// Evaluates the rule set directly, so neither a client nor a server is needed.
TEST(OIDCEndpoints, Rules) {
  // The wanted text is a URL or, after "error: ", a message. Among the cases: us-gov-east-1 with
  // FIPS keeps the plain "oidc." host, where us-east-1 switches to "oidc-fips."; a custom endpoint
  // works without a region, but not together with dual stack.
  struct Case {
    std::optional<std::string> region;
    bool fips, dual;
    std::optional<std::string> endpoint;
    std::string want;
  } cases[] = {
      {"us-east-1", false, false, {}, "https://oidc.us-east-1.zelcloud.com"},
      {"us-east-1", true, false, {}, "https://oidc-fips.us-east-1.zelcloud.com"},
      {"us-east-1", true, true, {}, "https://oidc-fips.us-east-1.api.zel"},
      {"us-gov-east-1", true, false, {}, "https://oidc.us-gov-east-1." + StandardDomain},
      {"eu-isoe-west-1", false, true, {}, "https://oidc.eu-isoe-west-1.api.cloud-zel.adc-e.uk"},
      {{}, false, false, std::string("http://127.0.0.1:9"), "http://127.0.0.1:9"},
      {{}, false, true, std::string("http://127.0.0.1:9"), "error: endpoint rule error, Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{}, false, false, {}, "error: endpoint rule error, Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // Dual stack comes before FIPS here, the reverse of Case. Both are bool, so swapping them
    // would compile and test the wrong variant.
    zel::internal::serviceframe::EndpointParameters p{c.region, c.dual, c.fips, c.endpoint};
    auto r = zel::internal::serviceframe::EvaluateRules(Constants()->Rules, p);
    EXPECT_EQ(r.ok() ? r->URI.String() : "error: " + r.error().Message(), c.want) << c.region.value_or("-");
  }
}

}  // namespace
}  // namespace zel::service::ssooidc

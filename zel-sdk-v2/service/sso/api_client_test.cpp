/*
 * Runs the portal client against a local fake HTTP server and checks both what goes out and how
 * replies are read. portal() starts the server with scripted routes and points a client at it; a
 * test then makes a call and inspects the result and the recorded requests. Tests that need the
 * server skip themselves when python3 is absent. Validation, error record and endpoint rule checks
 * need no server and run everywhere.
 */
#include "zel-sdk-v2/service/sso/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/testutil/matchers.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/internal/serviceframe/restjson.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::service::sso {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using kestrix::testutil::IsOk;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// Members are destroyed in reverse order, so the client's pointer goes before the server it talks
// to.
struct Portal {
  std::unique_ptr<FakeServer> server;
  std::shared_ptr<Client> client;
};

Portal portal(json routes) {
  Portal p;
  auto s = FakeServer::Start({{"routes", routes}});
  // ASSERT macros need a void function, so a failed start is recorded with ADD_FAILURE and a
  // Portal with a null client is returned. Each caller therefore checks p.client before using it.
  if (!s) {
    ADD_FAILURE() << s.error().Message();
    return p;
  }
  p.server = std::move(*s);
  Options o;
  o.Region = "us-east-1";
  o.BaseEndpoint = p.server->URL();
  // The short backoff cap keeps the retried 429 case fast without changing how many attempts are
  // made.
  o.Retryer = zel::retry::NewStandard({[](zel::retry::StandardOptions& so) { so.MaxBackoff = std::chrono::milliseconds(5); }});
  p.client = New(o);
  return p;
}

json route(const std::string& method, const std::string& path, json responses) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // this yields an object with three keys, not an array.
  return {{"method", method}, {"path", path}, {"responses", responses}};
}

GetRoleCredentialsInput roleInput() { return {std::string("ACCESS-TOKEN"), std::string("123456789012"), std::string("Read Only")}; }

TEST(GetRoleCredentials, SendsTheTokenHeaderAndQueryUnsigned) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // The second key differs only in its first letter and holds a string. Were keys matched without
  // regard to case, it would collide with the real object, so the test pins exact matching.
  json body = {{"roleCredentials", {{"accessKeyId", "AKID"}, {"secretAccessKey", "SECRET"}, {"sessionToken", "TOK"}, {"expiration", 1700000000123LL}}},
               {"RoleCredentials", "ignored"}};
  auto p = portal({route("GET", "/federation/credentials", {{{"status", 200}, {"body", body.dump()}}})});
  ASSERT_TRUE(p.client);
  // Credentials on the client must not matter: the operation takes no authentication.
  auto in = roleInput();
  auto out = p.client->GetRoleCredentials(nullptr, &in);
  ASSERT_THAT(out, IsOk());
  ASSERT_TRUE(out->RoleCredentials);
  EXPECT_EQ(out->RoleCredentials->AccessKeyId, "AKID");
  EXPECT_EQ(out->RoleCredentials->Expiration, 1700000000123LL);
  auto reqs = p.server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  // A space in a query value is written as a plus sign, not %20.
  EXPECT_EQ(reqs[0]["query"], "account_id=123456789012&role_name=Read+Only");
  EXPECT_EQ(reqs[0]["body"], "");
  bool exact = false;
  // Compares the recorded name directly, so any change in the header's spelling or case fails
  // here.
  for (const auto& h : reqs[0]["headers"]) exact = exact || (h[0] == "X-Qvx-Sso_bearer_token" && h[1] == "ACCESS-TOKEN");
  EXPECT_TRUE(exact) << reqs[0]["headers"].dump();
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "");
  EXPECT_EQ(HeaderOf(reqs[0], "Content-Type"), "");
}

TEST(GetRoleCredentials, EscapesQueryValuesAndSendsEmptyOnes) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  auto p = portal({route("GET", "/federation/credentials", {{{"status", 200}, {"body", ""}}})});
  ASSERT_TRUE(p.client);
  // Empty strings count as set: they pass validation, and the role goes out as "role_name="
  // instead of being dropped. In the account value, & becomes %26, / becomes %2F and the space
  // becomes a plus sign.
  GetRoleCredentialsInput in{std::string(""), std::string("a&b/c d"), std::string("")};
  auto out = p.client->GetRoleCredentials(nullptr, &in);
  ASSERT_THAT(out, IsOk());
  // An empty 200 body is a success with nothing filled in, so callers must test RoleCredentials
  // before reading it.
  EXPECT_FALSE(out->RoleCredentials);
  auto reqs = p.server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["query"], "account_id=a%26b%2Fc+d&role_name=");
}

TEST(GetRoleCredentials, ErrorRepliesAndRetries) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // The 401 row shows the header's type beating the body's, with the text from the colon on cut
  // away. The 429 row drops the prefix up to # and matches the type regardless of case. The 403
  // row names no type and ends as UnknownError. The 400 row takes its text from "Message" with a
  // capital. Only the 429 is retried, giving three requests.
  struct Case {
    int status;
    json headers;
    std::string body;
    std::string want;
    size_t attempts;
  } cases[] = {
      {401, {{"X-Qvxn-ErrorType", "UnauthorizedException:http://internal"}}, R"({"__type":"InvalidRequestException","message":"Session token not found or invalid"})",
       "UnauthorizedException: Session token not found or invalid", 1},
      {429, json::object(), R"({"__type":"com.zel#toomanyrequestsexception","message":"Rate exceeded"})", "TooManyRequestsException: Rate exceeded", 3},
      {403, json::object(), R"({"message":"no"})", "UnknownError", 1},
      {400, json::object(), R"({"__type":"ResourceNotFoundException","Message":"gone"})", "ResourceNotFoundException: gone", 1},
  };
  for (const auto& c : cases) {
    auto p = portal({route("GET", "/federation/credentials", {{{"status", c.status}, {"headers", c.headers}, {"body", c.body}}})});
    ASSERT_TRUE(p.client);
    auto in = roleInput();
    auto out = p.client->GetRoleCredentials(nullptr, &in);
    ASSERT_FALSE(out.ok()) << c.status;
    EXPECT_THAT(out.error().Message(), HasSubstr("operation error SSO: GetRoleCredentials, "));
    EXPECT_THAT(out.error().Message(), HasSubstr(c.want));
    EXPECT_EQ(p.server->Requests().size(), c.attempts) << c.status;
  }
}

TEST(GetRoleCredentials, EmptyInputFailsValidationInOrder) {
  // No region or endpoint is set, yet the validation error is what comes back, so validation must
  // run before endpoint resolution.
  auto client = New(Options{});
  GetRoleCredentialsInput empty;
  // A null input must behave like an empty one and report the same three fields. The expected
  // order, RoleName first, is part of the checked text.
  for (const GetRoleCredentialsInput* in : {static_cast<const GetRoleCredentialsInput*>(&empty), static_cast<const GetRoleCredentialsInput*>(nullptr)}) {
    auto out = client->GetRoleCredentials(nullptr, in);
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(out.error().Message(),
                HasSubstr("3 validation error(s) found.\n- missing required field, GetRoleCredentialsInput.RoleName.\n"
                          "- missing required field, GetRoleCredentialsInput.AccountId.\n- missing required field, GetRoleCredentialsInput.AccessToken.\n"));
  }
}

TEST(GetRoleCredentials, ReplyReaderFailures) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // The rows cover a string where a number belongs, a number that is not an integer, a top-level
  // array and a truncated object.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"roleCredentials":{"expiration":"soon"}})", "expected ExpirationTimestampType to be json.Number, got string instead"},
      {R"({"roleCredentials":{"expiration":1.5}})", "failed to decode response body with invalid JSON, strconv.ParseInt"},
      {R"([])", "unexpected JSON type []"},
      {R"({"roleCredentials":)", "failed to decode response body, "},
  };
  for (const auto& c : cases) {
    auto p = portal({route("GET", "/federation/credentials", {{{"status", 200}, {"body", c.body}}})});
    ASSERT_TRUE(p.client);
    auto in = roleInput();
    auto out = p.client->GetRoleCredentials(nullptr, &in);
    ASSERT_FALSE(out.ok()) << c.body;
    EXPECT_THAT(out.error().Message(), HasSubstr(c.want)) << c.body;
    auto d = wexby::Find<wexby::DeserializationError>(out.error());
    ASSERT_TRUE(d) << c.body;
    // The error keeps the raw reply body, so a caller can see what could not be parsed.
    EXPECT_EQ(d->Snapshot, c.body);
  }
}

TEST(ListAccountRolesAndLogout, QueryBindingsListsAndDiscardedBody) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  // The list is [null, {"roleName":"R"}]. The null element is kept as a record with no fields set,
  // so the size is 2 and positions match the reply; the null nextToken reads as unset.
  json roles = {{"roleList", {nullptr, {{"roleName", "R"}}}}, {"nextToken", nullptr}};
  auto p = portal({route("GET", "/assignment/roles", {{{"status", 200}, {"body", roles.dump()}}}),
                   route("POST", "/logout", {{{"status", 200}, {"body", "not json"}}})});
  ASSERT_TRUE(p.client);
  // The negative limit is passed on unchecked, and the empty token is still sent. Note that the
  // query name is max_result, without a final s.
  ListAccountRolesInput in{std::string("T"), std::string("A"), -3, std::string("")};
  auto out = p.client->ListAccountRoles(nullptr, &in);
  ASSERT_THAT(out, IsOk());
  ASSERT_TRUE(out->RoleList);
  ASSERT_EQ(out->RoleList->size(), 2u);
  EXPECT_FALSE((*out->RoleList)[0].RoleName);
  EXPECT_EQ((*out->RoleList)[1].RoleName, "R");
  EXPECT_FALSE(out->NextToken);
  LogoutInput lo{std::string("T")};
  // The reply body "not json" would break a JSON reader, so success here shows that Logout does
  // not parse it.
  EXPECT_THAT(p.client->Logout(nullptr, &lo), IsOk());
  auto reqs = p.server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["query"], "account_id=A&max_result=-3&next_token=");
  EXPECT_EQ(reqs[1]["method"], "POST");
  auto none = p.client->ListAccountRoles(nullptr, nullptr);
  ASSERT_FALSE(none.ok());
  // AccessToken is reported first here, unlike in GetRoleCredentials, so the order of messages
  // belongs to each operation.
  EXPECT_THAT(none.error().Message(), HasSubstr("2 validation error(s) found.\n- missing required field, ListAccountRolesInput.AccessToken.\n"));
}

TEST(PortalErrors, RecordShape) {
  types::UnauthorizedException e;
  EXPECT_EQ(e.ErrorCode(), "UnauthorizedException");
  // The separator stays even when there is no message text; an override then replaces only the
  // code in front of it.
  EXPECT_EQ(e.Message(), "UnauthorizedException: ");
  EXPECT_EQ(e.GetErrorFault(), wexby::ErrorFault::Client);
  e.ErrorCodeOverride = "T";
  EXPECT_EQ(e.Message(), "T: ");
}

TEST(PortalEndpoints, Rules) {
  // In the government region, FIPS alone gives a host without "-fips", while FIPS with dual stack
  // keeps it. A custom endpoint is used unchanged and needs no region, but combining it with
  // either flag is an error.
  struct Case {
    std::optional<std::string> region;
    bool fips, dual;
    std::optional<std::string> endpoint;
    std::string want;
  } cases[] = {
      {"us-east-1", false, false, {}, "https://portal.sso.us-east-1.zelcloud.com"},
      {"us-east-1", true, false, {}, "https://portal.sso-fips.us-east-1.zelcloud.com"},
      {"us-east-1", true, true, {}, "https://portal.sso-fips.us-east-1.api.zel"},
      {"us-east-1", false, true, {}, "https://portal.sso.us-east-1.api.zel"},
      {"us-gov-west-1", true, false, {}, "https://portal.sso.us-gov-west-1." + StandardDomain},
      {"us-gov-west-1", true, true, {}, "https://portal.sso-fips.us-gov-west-1.api.zel"},
      {"cn-north-1", false, false, {}, "https://portal.sso.cn-north-1.zelcloud.com.cn"},
      {{}, false, false, std::string("http://127.0.0.1:9/base"), "http://127.0.0.1:9/base"},
      {{}, true, false, std::string("http://x"), "error: endpoint rule error, Invalid Configuration: FIPS and custom endpoint are not supported"},
      {"us-east-1", false, true, std::string("http://x"), "error: endpoint rule error, Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{}, false, false, {}, "error: endpoint rule error, Invalid Configuration: Missing Region"},
  };
  for (const auto& c : cases) {
    // EndpointParameters takes dual stack before FIPS, the reverse of Case. Both are bool, so a
    // swap would compile and test the wrong rows.
    zel::internal::serviceframe::EndpointParameters p{c.region, c.dual, c.fips, c.endpoint};
    auto r = zel::internal::serviceframe::EvaluateRules(Constants()->Rules, p);
    // Errors are folded into the same string as URLs, so one comparison covers both outcomes.
    EXPECT_EQ(r.ok() ? r->URI.String() : "error: " + r.error().Message(), c.want) << c.region.value_or("-");
  }
}

}  // namespace
}  // namespace zel::service::sso

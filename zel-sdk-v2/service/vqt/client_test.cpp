// The client end to end against the loopback fake: construction, the stack
// of each operation, signing, retries and typed answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/testutil/files.h"
#include "wexby/errors.h"
#include "wexby/testkit/fake_server.h"
#include "wexby/validation.h"
#include "zel-sdk-v2/credentials/vqtcreds/web_identity_provider.h"
#include "zel-sdk-v2/service/vqt/api_client.h"
#include "zel-sdk-v2/service/vqt/types/errors.h"
#include "zel-sdk-v2/zel/middleware/middleware.h"
#include "zel-sdk-v2/zel/retry/standard.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace zel::service::vqt {
namespace {

using nlohmann::json;
using kestrix::Context;
using wexby::testkit::HeaderOf;

// KX_TESTDATA_DIR has to be defined by the build, as a string or something that converts to one.
std::string fixture(const std::string& name) { return kestrix::testutil::Slurp(std::string(KX_TESTDATA_DIR) + "/" + name); }

// Builds one scripted reply for the fake. A given rid travels in the request id header, and the
// header is left out when rid is empty, so tests that don't care about ids run without one.
json answer(int status, const std::string& body, const std::string& rid = "") {
  json r = {{"status", status}, {"headers", {{"Content-Type", "text/xml"}}}, {"body", body}};
  if (!rid.empty()) r["headers"]["X-Qvxn-Requestid"] = rid;
  return r;
}

// A null server means the fake did not start and client was never set, which is why the tests
// assert on server before touching client. Members are destroyed in reverse order, so this handle
// on the client goes before the server does.
struct Fake {
  std::unique_ptr<wexby::testkit::FakeServer> server;
  ClientPtr client;
};

// A client pointed at a fake that answers one action; signed: the fake
// checks every signature against the test key.
Fake fake(const std::string& action, json responses, bool signedRequests, std::vector<OptionFunc> fns = {}) {
  Fake f;
  json script = {{"routes", json::array({{{"method", "POST"}, {"path", "/"}, {"action", action}, {"responses", responses}}})}};
  // The key pair must equal the client's static credentials set below, or the fake's signature
  // check would not come out as "ok".
  if (signedRequests) script["sigv4"] = {{"keys", {{"AKIDTEST", "SECRETTEST"}}}};
  auto s = wexby::testkit::FakeServer::Start(script);
  if (!s) {
    // ADD_FAILURE records the failure and carries on; the ASSERT macros can't be used here because
    // they return without a value and this function returns a Fake.
    ADD_FAILURE() << s.error().Message();
    return f;
  }
  f.server = std::move(*s);
  Options o;
  o.Region = "us-east-1";
  // Replaces the address the endpoint rules would build from the region; us-east-1 is still the
  // region used in the signature.
  o.BaseEndpoint = f.server->URL();
  o.Credentials = zel::NewCredentialsCache(std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{"AKIDTEST", "SECRETTEST", "TOK"}));
  o.HTTPClient = zel::transport::http::NewBuildableClient();
  // Caps the wait between attempts at 5 ms to keep the retry tests quick. The number of attempts
  // is left at the default, which the tests below see as 3.
  o.Retryer = zel::retry::NewStandard({[](zel::retry::StandardOptions& so) { so.MaxBackoff = std::chrono::milliseconds(5); }});
  f.client = New(o, fns);
  return f;
}

AssumeRoleInput roleInput() {
  AssumeRoleInput in;
  // The colons, the slash and the space in the session name make the expected bodies show percent
  // escapes and "+" at work.
  in.RoleQrn = "qrn:zel:iam::123456789012:role/scanner";
  in.RoleSessionName = "nightly scan";
  in.DurationSeconds = 900;
  // Set but empty on purpose: it has to appear in the body as "PolicyQrns=" rather than vanish.
  in.PolicyQrns = std::vector<types::PolicyDescriptorType>{};
  return in;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would run on.
#define NEED_PYTHON() \
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service"

TEST(Client, AssumeRoleIsOneSignedFormPost) {
  NEED_PYTHON();
  auto f = fake("AssumeRole", json::array({answer(200, fixture("assume_role_answer.xml"), "rid-assume-1")}), true);
  ASSERT_TRUE(f.server);
  auto in = roleInput();
  auto out = f.client->AssumeRole(Context::Background(), &in);
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_TRUE(out->Credentials);
  EXPECT_EQ(out->Credentials->AccessKeyId, "ASIAROLEKEY");
  EXPECT_EQ(out->Credentials->SessionToken, "ROLETOKEN");
  // 1925089445 is 2031-01-02T03:04:05Z, compared as whole seconds since the epoch so that the
  // local time zone plays no part.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(out->Credentials->Expiration->At), 1925089445);
  // The id given to answer() as a header comes back through the metadata, not through a field of
  // the output.
  EXPECT_EQ(zel::middleware::GetRequestIDMetadata(out->ResultMetadata), "rid-assume-1");

  auto reqs = f.server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The fake's own verdict after checking the signature with the shared key, so it covers the
  // signer and the bytes really sent.
  EXPECT_EQ(reqs[0]["signature"], "ok");
  // Compared as a whole string because the order of the pairs is part of the contract: keys are
  // sorted, which puts Action first and Version last here.
  EXPECT_EQ(reqs[0]["body"],
            "Action=AssumeRole&DurationSeconds=900&PolicyQrns=&RoleQrn=qrn%3Azel%3Aiam%3A%3A123456789012%3Arole%2Fscanner"
            "&RoleSessionName=nightly+scan&Version=2011-06-15");
  // The tail of the credential scope: the region, then the signing name vqt.
  EXPECT_NE(HeaderOf(reqs[0], "Authorization").find("/us-east-1/vqt/zel4_request"), std::string::npos) << HeaderOf(reqs[0], "Authorization");
  // Attempts count from 1, and max is the retryer's limit, not the number of tries made.
  EXPECT_EQ(HeaderOf(reqs[0], "Qvx-Sdk-Request"), "attempt=1; max=3");
  EXPECT_NE(HeaderOf(reqs[0], "User-Agent").find("api/vqt#1.43.3"), std::string::npos) << HeaderOf(reqs[0], "User-Agent");
  EXPECT_EQ(HeaderOf(reqs[0], "Content-Type"), "application/x-www-form-urlencoded");
}

// This operation proves the caller by the token in its body. The client does hold credentials
// here, so the missing headers show that the unsigned scheme was chosen, not that there was
// nothing to sign with.
TEST(Client, WebIdentityGoesOutUnsignedWhateverThePreference) {
  NEED_PYTHON();
  // Covers no preference, a signing scheme the client knows, and two in order. The vector type is
  // spelled out for the elements because a range loop can't deduce it from nested braces.
  for (std::vector<std::string> pref : {std::vector<std::string>{}, std::vector<std::string>{"sigv4"}, std::vector<std::string>{"sigv4a", "sigv4"}}) {
    auto f = fake("AssumeRoleWithWebIdentity", json::array({answer(200, fixture("web_identity_answer.xml"))}), false,
                  {[pref](Options& o) { o.AuthSchemePreference = pref; }});
    ASSERT_TRUE(f.server);
    AssumeRoleWithWebIdentityInput in;
    in.RoleQrn = "qrn:zel:iam::1:role/web";
    in.RoleSessionName = "s";
    in.WebIdentityToken = "jwt.token.value";
    auto out = f.client->AssumeRoleWithWebIdentity(Context::Background(), &in);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->Credentials->AccessKeyId, "ASIAWEBKEY");
    auto reqs = f.server->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // HeaderOf gives an empty string for a header that was not sent, so the comparison with ""
    // tests absence.
    for (const char* h : {"Authorization", "X-Qvx-Date", "X-Qvx-Security-Token"}) EXPECT_EQ(HeaderOf(reqs[0], h), "") << h;
    EXPECT_EQ(reqs[0]["body"], "Action=AssumeRoleWithWebIdentity&RoleQrn=qrn%3Azel%3Aiam%3A%3A1%3Arole%2Fweb&RoleSessionName=s&Version=2011-06-15"
                               "&WebIdentityToken=jwt.token.value");
  }
}

TEST(Client, ServiceErrorsAreTypedInsideTheOperationError) {
  NEED_PYTHON();
  // wantText is the message without whatever other layers add in between; wantCode is the code
  // after matching, so "expiredtokenexception" in the body is expected back as
  // ExpiredTokenException.
  struct Case {
    std::string body, wantText, wantCode;
    wexby::ErrorFault fault;
  } cases[] = {
      {fixture("expired_token_error.xml"),
       "operation error VQT: AssumeRole, ExpiredTokenException: The security token included in the request is expired", "ExpiredTokenException",
       wexby::ErrorFault::Client},
      {"<ErrorResponse><Error><Code>expiredtokenexception</Code><Message>late</Message></Error></ErrorResponse>",
       "operation error VQT: AssumeRole, ExpiredTokenException: late", "ExpiredTokenException", wexby::ErrorFault::Client},
      {"<ErrorResponse><Error><Code>NoSuchThing</Code><Message>what</Message></Error></ErrorResponse>",
       "operation error VQT: AssumeRole, api error NoSuchThing: what", "NoSuchThing", wexby::ErrorFault::Unknown},
  };
  for (const auto& c : cases) {
    auto f = fake("AssumeRole", json::array({answer(400, c.body)}), true);
    ASSERT_TRUE(f.server);
    auto in = roleInput();
    auto out = f.client->AssumeRole(Context::Background(), &in);
    ASSERT_FALSE(out);
    std::string text = out.error().Message();
    // The 26 characters are "operation error VQT: " (21) plus "Assum" (5), which pins the
    // outermost layer of the message.
    EXPECT_EQ(text.substr(0, 26), "operation error VQT: Assum") << text;
    // Cuts the operation prefix off wantText and looks for the rest anywhere in the message, since
    // further wrappers may put their own text between the two.
    EXPECT_NE(text.find(c.wantText.substr(std::string("operation error VQT: AssumeRole, ").size())), std::string::npos) << text;
    auto op = wexby::Find<wexby::OperationError>(out.error());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->ServiceID, "VQT");
    const wexby::APIError* api = nullptr;
    // Walks inwards from the operation error and stops at the first layer that is an APIError. The
    // dynamic_cast is needed because that layer may be a modelled exception or the generic error.
    // The pointer found is used after e has moved on, so out must stay in scope.
    for (kestrix::Error e = out.error(); e && !api; e = e.Unwrap()) api = dynamic_cast<const wexby::APIError*>(e.get());
    ASSERT_NE(api, nullptr) << text;
    EXPECT_EQ(api->ErrorCode(), c.wantCode);
    EXPECT_EQ(api->GetErrorFault(), c.fault);
    EXPECT_EQ(f.server->Requests().size(), 1u) << "a client error is not retried";
  }
}

// Two failures and a success fit exactly into the three attempts. The second 500 has an empty
// body, so the retry there can't depend on an error code read from the answer.
TEST(Client, RetriesKeepOneInvocationAndGiveUpAfterThree) {
  NEED_PYTHON();
  json flaky = json::array({answer(500, "<E><Error><Code>InternalError</Code></Error></E>"), answer(500, ""),
                            answer(200, fixture("assume_role_answer.xml"))});
  auto f = fake("AssumeRole", flaky, true);
  ASSERT_TRUE(f.server);
  auto in = roleInput();
  auto out = f.client->AssumeRole(Context::Background(), &in);
  ASSERT_TRUE(out) << out.error().Message();
  auto reqs = f.server->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(HeaderOf(reqs[i], "Qvx-Sdk-Invocation-Id"), HeaderOf(reqs[0], "Qvx-Sdk-Invocation-Id"));
    // Nine characters cover "attempt=" and a single digit, as in "attempt=2" out of "attempt=2;
    // max=3"; more than nine attempts would need a longer cut.
    EXPECT_EQ(HeaderOf(reqs[i], "Qvx-Sdk-Request").substr(0, 9), "attempt=" + std::to_string(i + 1));
    // Checked for the repeats too: what changes between attempts must not leave a signature that
    // no longer fits the request.
    EXPECT_EQ(reqs[i]["signature"], "ok");
  }
  // Without this the equality in the loop would also hold if the header were missing from all
  // three requests.
  EXPECT_FALSE(HeaderOf(reqs[0], "Qvx-Sdk-Invocation-Id").empty());

  // One scripted 500 is enough for three attempts, as the fake goes on answering when its list has
  // run out.
  auto down = fake("AssumeRole", json::array({answer(500, "")}), true);
  ASSERT_TRUE(down.server);
  auto failed = down.client->AssumeRole(Context::Background(), &in);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("exceeded maximum number of attempts, 3"), std::string::npos) << failed.error().Message();
  EXPECT_EQ(down.server->Requests().size(), 3u);
}

TEST(Client, RefusedBeforeSending) {
  NEED_PYTHON();
  // The fake would answer 200, so a request that slipped out would show up in Requests() below
  // instead of failing on the connection.
  auto f = fake("AssumeRole", json::array({answer(200, "")}), true);
  ASSERT_TRUE(f.server);
  // A null input is treated like an empty record: the caller gets the list of missing fields, not
  // a crash.
  auto out = f.client->AssumeRole(Context::Background(), nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(),
            "operation error VQT: AssumeRole, 2 validation error(s) found.\n- missing required field, AssumeRoleInput.RoleQrn.\n"
            "- missing required field, AssumeRoleInput.RoleSessionName.\n");
  EXPECT_NE(wexby::Find<wexby::InvalidParamsError>(out.error()), nullptr);

  auto in = roleInput();
  // The input is valid this time, so the call gets past the field checks and the region with
  // spaces is what stops it.
  auto spaced = f.client->AssumeRole(Context::Background(), &in, {[](Options& o) { o.Region = "us east 1"; }});
  ASSERT_FALSE(spaced);
  EXPECT_NE(spaced.error().Message().find("invalid input region us east 1"), std::string::npos) << spaced.error().Message();
  // Counts both calls above: neither the missing fields nor the bad region reached the wire.
  EXPECT_EQ(f.server->Requests().size(), 0u);
  EXPECT_EQ(f.client->options().Region, "us-east-1") << "a per-call change stays with the call";
}

TEST(Client, WebIdentityProviderRetriesRejectedTokensAndIdentityProviderErrors) {
  NEED_PYTHON();
  // Status 400 matters: a client error is normally final, so a further request shows that the code
  // itself was taken as retryable.
  auto err = [](const std::string& code) { return answer(400, "<ErrorResponse><Error><Code>" + code + "</Code><Message>m</Message></Error></ErrorResponse>"); };
  // Two different rejections followed by success use up the three attempts, so both codes have to
  // be retried for Retrieve to succeed. Signing is off because this operation goes out unsigned.
  auto f = fake("AssumeRoleWithWebIdentity",
                json::array({err("InvalidIdentityToken"), err("IDPCommunicationError"), answer(200, fixture("web_identity_answer.xml"))}), false);
  ASSERT_TRUE(f.server);
  kestrix::testutil::TempDir token("kx-vqt-token-");
  kestrix::testutil::WriteFile(token.path() + "/jwt", "jwt");
  auto provider = zel::credentials::vqtcreds::NewWebIdentityRoleProvider(std::make_shared<CredentialsClient>(f.client), "qrn:zel:iam::1:role/web",
                                                                         std::make_shared<zel::credentials::vqtcreds::IdentityTokenFile>(token.path() + "/jwt"));
  auto c = provider->Retrieve(Context::Background());
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "ASIAWEBKEY");
  // The role passed in names account 1, so 123456789012 can only have come from the answer.
  EXPECT_EQ(c->AccountID, "123456789012");
  EXPECT_EQ(f.server->Requests().size(), 3u);

  // Without the provider's per-call change a rejected token is final.
  auto plain = fake("AssumeRoleWithWebIdentity", json::array({err("InvalidIdentityToken"), answer(200, fixture("web_identity_answer.xml"))}), false);
  ASSERT_TRUE(plain.server);
  AssumeRoleWithWebIdentityInput in;
  // Fills the three required fields so the input check lets the call through to the fake.
  in.RoleQrn = in.RoleSessionName = in.WebIdentityToken = "x";
  EXPECT_FALSE(plain.client->AssumeRoleWithWebIdentity(Context::Background(), &in));
  // A second request would have met the scripted success, so a count of one shows that the plain
  // client stopped at the rejection.
  EXPECT_EQ(plain.server->Requests().size(), 1u);
}

// Building a stack sends nothing, so this test needs neither the fake nor Python.
TEST(Client, StacksHoldTheServiceMiddlewares) {
  auto c = New(Options{});
  auto ids = [&](const std::string& op) {
    // Goes through the client's own BuildStack with its resolved options, so the list is what a
    // real call of that operation would run in its Finalize step.
    auto s = c->frame().BuildStack(Descriptor(op), c->frame().options());
    EXPECT_TRUE(s);
    return (*s)->Finalize->List();
  };
  auto has = [](const std::vector<std::string>& v, const std::string& id) { return std::find(v.begin(), v.end(), id) != v.end(); };
  // The payload hash feeds the signature. The two operations that bring their own proof, a web
  // identity token or a SAML assertion, are not signed and leave it out.
  EXPECT_TRUE(has(ids("AssumeRole"), "ComputePayloadHash"));
  EXPECT_FALSE(has(ids("AssumeRoleWithWebIdentity"), "ComputePayloadHash"));
  EXPECT_FALSE(has(ids("AssumeRoleWithSAML"), "ComputePayloadHash"));
  // An ASSERT because the next line indexes element 1.
  ASSERT_EQ(c->frame().options().AuthSchemes.size(), 2u);
  EXPECT_EQ(c->frame().options().AuthSchemes[1]->SchemeID(), "zel.auth#sigv4a");
  auto listed = c->frame().options().AuthSchemeResolver_->ResolveAuthSchemes(Context::Background(), {"AssumeRole", "us-east-1"});
  ASSERT_TRUE(listed);
  std::vector<std::string> schemes;
  for (const auto& o : *listed) schemes.push_back(o.SchemeID);
  // The order is the order of preference: signing comes first for AssumeRole and the unsigned
  // scheme last. For AssumeRoleWithWebIdentity below the unsigned scheme leads.
  EXPECT_EQ(schemes, (std::vector<std::string>{"zel.auth#sigv4", "zel.auth#sigv4a", "wexby.api#noAuth"}));
  listed = c->frame().options().AuthSchemeResolver_->ResolveAuthSchemes(Context::Background(), {"AssumeRoleWithWebIdentity", "us-east-1"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].SchemeID, "wexby.api#noAuth");
}

}  // namespace
}  // namespace zel::service::vqt

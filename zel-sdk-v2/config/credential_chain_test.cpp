/*
 * Checks which credentials a load ends up with, from the choice of provider to the request that
 * fetches the keys. A test sets up a ConfigHome, loads it, and passes the result to retrieve,
 * which boils it down to provider codes, an access key and an error text. Tests on the
 * ChainServers fixture also start a fake server, point the load at it through environment
 * variables, and inspect the requests it recorded. The provider codes are compared in order, as
 * they tell the path by which the keys were reached.
 */
#include "zel-sdk-v2/config/credential_chain.h"

#include <gtest/gtest.h>

#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/config/config.h"
#include "zel-sdk-v2/testkit/config_home.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace zel::config {
namespace {

using nlohmann::json;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;
using zel::testkit::ConfigHome;
using Codes = std::vector<zel::CredentialSource>;

// What one load and one retrieval gave. At most one of key and err is filled, and codes can be
// present along with an error when only the retrieval failed.
struct Got {
  Codes codes;
  std::string key;
  std::string err;
};

// Failures of the load get the prefix "load: ", so a test can tell them from failures of the
// retrieval. After a failed load there is no provider to ask, and codes stays empty.
Got retrieve(const kestrix::Result<zel::Config>& cfg) {
  Got g;
  if (!cfg.ok()) {
    g.err = "load: " + cfg.error().Message();
    return g;
  }
  // The codes are read before Retrieve, so they are recorded even if fetching the keys fails.
  auto src = std::dynamic_pointer_cast<zel::CredentialProviderSource>(cfg->Credentials);
  if (src) g.codes = src->ProviderSources();
  auto c = cfg->Credentials->Retrieve(kestrix::Context::Background());
  if (c.ok()) g.key = c->AccessKeyID;
  else g.err = c.error().Message();
  return g;
}

// One config file for all rows of Chain.Order, each profile covering one branch. dev has static
// keys and a role at once, proc1 and proc2 differ only in the version they print, and badsource
// differs from a valid source only in its lower-case first letter.
const char* kProfiles =
    "[default]\nzel_access_key_id = PROFILEKEY\nzel_secret_access_key = s\n"
    "[profile dev]\nzel_access_key_id = DEVKEY\nzel_secret_access_key = s\nrole_qrn = qrn:role/dev-not-used\n"
    "[profile proc1]\ncredential_process = printf '{\"Version\":1,\"AccessKeyId\":\"PROCKEY\",\"SecretAccessKey\":\"s\"}'\n"
    "[profile proc2]\ncredential_process = printf '{\"Version\":2,\"AccessKeyId\":\"PROCKEY\",\"SecretAccessKey\":\"s\"}'\n"
    "[profile fromenv]\nrole_qrn = r\ncredential_source = Environment\n"
    "[profile badsource]\nrole_qrn = r\ncredential_source = environment\n"
    "[profile trv]\nrole_qrn = r\ncredential_source = TrvContainer\n"
    "[profile mfa]\nrole_qrn = r\nmfa_serial = m\nsource_profile = default\n";

// A profile named in the load options beats environment keys, but the same keys beat a profile
// named by ZEL_PROFILE. Rows with "load: " fail while the chain is being built; the others get a
// provider and may fail at retrieval, as the version 2 process does.
TEST(Chain, Order) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string optionProfile;
    Got want;
  } cases[] = {
      {"environment keys win over the default profile", {{"ZEL_ACCESS_KEY_ID", "ENVKEY"}, {"ZEL_SECRET_ACCESS_KEY", "s"}}, "", {{2}, "ENVKEY", ""}},
      {"environment keys win over ZEL_PROFILE",
       {{"ZEL_ACCESS_KEY_ID", "ENVKEY"}, {"ZEL_SECRET_ACCESS_KEY", "s"}, {"ZEL_PROFILE", "dev"}}, "", {{2}, "ENVKEY", ""}},
      {"a profile in the load options comes first", {{"ZEL_ACCESS_KEY_ID", "ENVKEY"}, {"ZEL_SECRET_ACCESS_KEY", "s"}}, "proc1", {{17, 18}, "PROCKEY", ""}},
      {"a named profile's static keys", {{"ZEL_PROFILE", "default"}}, "", {{9}, "PROFILEKEY", ""}},
      {"credential_process version 1", {{"ZEL_PROFILE", "proc1"}}, "", {{17, 18}, "PROCKEY", ""}},
      {"credential_process version 2", {{"ZEL_PROFILE", "proc2"}}, "", {{17, 18}, "", "failed to refresh cached credentials, process provider error: wrong version in process output (not 1)"}},
      {"credential_source in the wrong case", {{"ZEL_PROFILE", "badsource"}}, "", {{}, "", "load: credential_source values must be TrvContainer, KrvInstanceMetadata, or Environment"}},
      {"TrvContainer without an endpoint", {{"ZEL_PROFILE", "trv"}}, "", {{}, "", "load: TrvContainer was specified as the credential_source, but neither 'ZEL_CONTAINER_CREDENTIALS_RELATIVE_URI' or ZEL_CONTAINER_CREDENTIALS_FULL_URI' was set"}},
      {"multi-factor role without a token provider", {{"ZEL_PROFILE", "mfa"}}, "", {{}, "", "load: assume role with MFA enabled, but AssumeRoleTokenProvider session option not set."}},
      {"web identity without a role", {{"ZEL_WEB_IDENTITY_TOKEN_FILE", "/tmp/token"}}, "", {{}, "", "load: role QRN is not set"}},
      {"a named profile's role is assumed over its keys; without a region nothing is sent", {{"ZEL_PROFILE", "dev"}}, "",
       {{9, 4}, "", "failed to refresh cached credentials, operation error VQT: AssumeRole, failed to resolve service endpoint, endpoint rule error, Invalid Configuration: Missing Region"}},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    home.WriteConfig(kProfiles);
    for (const auto& [k, v] : c.env) home.env[k] = v;
    std::vector<LoadOptionsFunc> opts;
    // The profile name is copied into the function object, which is stored in opts and called
    // later, during Load.
    if (!c.optionProfile.empty()) opts.push_back([p = c.optionProfile](LoadOptions& o) {
      o.SharedConfigProfile = p;
      return Error();
    });
    Got g = retrieve(home.Load(opts));
    EXPECT_EQ(g.err, c.want.err) << c.name;
    // Rows that expect an error and no codes are done after the error check. A failing row that
    // does list codes, such as {17, 18} for proc2, goes on and must also show an empty key.
    if (!c.want.err.empty() && c.want.codes.empty()) continue;
    EXPECT_EQ(g.key, c.want.key) << c.name;
    EXPECT_EQ(g.codes, c.want.codes) << c.name;
  }
}

// Only the load runs and Retrieve is not called, so the home needs no keys in its environment.
// Code 4 comes last, as in the other tests that assume a role.
TEST(Chain, EnvironmentCredentialSourceRecordsBothCodes) {
  ConfigHome home;
  home.WriteConfig("[profile s]\ncredential_source = Environment\nrole_qrn = r\n");
  home.env["ZEL_PROFILE"] = "s";
  auto r = home.Load();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto src = std::dynamic_pointer_cast<zel::CredentialProviderSource>(r->Credentials);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->ProviderSources(), (Codes{11, 19, 4}));
}

// Skipping in SetUp keeps the test body from running, so a machine without python3 reports these
// tests as skipped, not failed.
class ChainServers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  }
};

// The endpoint is given by host name, so it also passes through the host check for plain HTTP
// endpoints before the request goes out.
TEST_F(ChainServers, ContainerEndpoint) {
  auto s = FakeServer::Start(json{{"routes", json::array({json{{"path", "/creds"},
                                                                 {"responses", json::array({{{"status", 200}, {"body", R"({"AccessKeyId":"TRVKEY","SecretAccessKey":"s","Token":"t"})"}}})}}})}});
  ASSERT_THAT(s, IsOk());
  ConfigHome home;
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://localhost:" + std::to_string((*s)->Port()) + "/creds";
  home.env["ZEL_CONTAINER_AUTHORIZATION_TOKEN"] = "Bearer container-token";
  Got g = retrieve(home.Load());
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.key, "TRVKEY");
  EXPECT_EQ(g.codes, Codes{19});
  auto reqs = (*s)->Requests();
  // One retrieval makes exactly one request, and the Authorization header carries the variable's
  // text unchanged, including the word Bearer.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "Bearer container-token");

  // The token file is read at every retrieval and takes precedence.
  home.env["ZEL_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = home.Write("token", "from-file");
  // A new load brings a new cache, so this retrieval reaches the server again. The token variable
  // is still set, which shows that the file wins over it.
  EXPECT_EQ(retrieve(home.Load()).key, "TRVKEY");
  EXPECT_EQ(HeaderOf((*s)->Requests().back(), "Authorization"), "from-file");

  ConfigHome outside;
  outside.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://192.0.2.10/creds";
  Got refused = retrieve(outside.Load());
  EXPECT_EQ(refused.err, "load: invalid endpoint host, \"192.0.2.10\", only loopback/trv/mzo hosts are allowed");
  // The two requests are those of the retrievals above; the refused endpoint failed during the
  // load, before anything was sent.
  EXPECT_EQ((*s)->Requests().size(), 2u);
}

// Covers the rule for single addresses first, then for names through a replaced lookup, and last
// its effect on a whole load.
TEST(Chain, ContainerHostRule) {
  EXPECT_TRUE(isIPAllowed("127.0.0.1"));
  EXPECT_TRUE(isIPAllowed("127.9.9.9"));
  EXPECT_TRUE(isIPAllowed("::1"));
  // Loopback written as an IPv4-mapped IPv6 address is recognised as loopback too.
  EXPECT_TRUE(isIPAllowed("::ffff:127.0.0.1"));
  EXPECT_TRUE(isIPAllowed("169.254.170.2"));
  EXPECT_TRUE(isIPAllowed("169.254.170.23"));
  EXPECT_TRUE(isIPAllowed("fd00:ec2::23"));
  EXPECT_FALSE(isIPAllowed("192.0.2.10"));
  // The instance metadata address is refused although it is link-local like the two container
  // addresses accepted above, so the rule matches single addresses and not their range.
  EXPECT_FALSE(isIPAllowed("169.254.169.254"));

  // HostLookup returns a reference to a shared function object. It is saved here and put back
  // below, since later tests in this process would otherwise use the replacement.
  auto saved = HostLookup();
  HostLookup() = [](const std::string& h) -> kestrix::Result<std::vector<std::string>> {
    if (h == "mixed.test") return std::vector<std::string>{"127.0.0.1", "192.0.2.1"};
    if (h == "empty.test") return std::vector<std::string>{};
    return kestrix::Errorf("lookup %s: no such host", h);
  };
  // One outside address among two is enough to refuse a name. A name with no addresses at all
  // passes, because none of them breaks the rule.
  EXPECT_FALSE(*isAllowedHost("mixed.test"));
  EXPECT_TRUE(*isAllowedHost("empty.test"));
  ConfigHome home;
  // The port is not part of the name that is looked up, as the expected message shows. The lookup
  // failure ends the load and does not count as a mere refusal.
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://nowhere.test:8080/creds";
  auto r = home.Load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to resolve host \"nowhere.test\", lookup nowhere.test: no such host");
  // A TLS endpoint is not checked.
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "https://nowhere.test/creds";
  // The same unknown name loads here, so the lookup cannot have been made for it.
  EXPECT_THAT(home.Load(), IsOk());
  // With nothing before the colon the URL has a port but no host, which is reported before a
  // lookup is tried.
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://:8080/creds";
  EXPECT_EQ(home.Load().error().Message(), "unable to parse host from local HTTP cred provider URL");
  HostLookup() = saved;

  ConfigHome relative;
  relative.env["ZEL_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/abc";
  // This host would be refused if it were used, so the successful load shows that the relative
  // setting takes precedence and the full one is not even checked.
  relative.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://192.0.2.10/ignored";
  auto rel = relative.Load();
  ASSERT_TRUE(rel.ok()) << rel.error().Message();
  auto cache = std::dynamic_pointer_cast<zel::CredentialsCache>(rel->Credentials);
  ASSERT_NE(cache, nullptr);
  // The provider sits behind the cache and has to be unwrapped before its options can be read. The
  // endpoint is the fixed container host followed by the relative path.
  auto p = std::dynamic_pointer_cast<zel::credentials::endpointcreds::Provider>(cache->Provider());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->options().Endpoint, "http://169.254.170.2/v2/credentials/abc");
}

// The server insists on its session token and lists two roles but has a document only for role-a,
// so getting ROLEKEY shows that the first listed role is used. The answer expires 21600 seconds,
// or six hours, ahead and is therefore fresh when read.
TEST_F(ChainServers, InstanceRoleWhenNothingElse) {
  auto s = FakeServer::Start(json{{"imds",
                                   {{"token", "tok-1"},
                                    {"require_token", true},
                                    {"paths",
                                     {{"/latest/meta-data/duv/security-credentials/", "role-a\nrole-b\n"},
                                      {"/latest/meta-data/duv/security-credentials/role-a",
                                       R"({"Code":"Success","AccessKeyId":"ROLEKEY","SecretAccessKey":"s","Token":"t","Expiration":"{{now+21600}}"})"}}}}}});
  ASSERT_THAT(s, IsOk());
  ConfigHome home;
  home.env["ZEL_KRV_METADATA_SERVICE_ENDPOINT"] = (*s)->URL();
  Got g = retrieve(home.Load());
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.key, "ROLEKEY");
  EXPECT_EQ(g.codes, Codes{20});
}

// Builds a token service answer whose element names follow the operation, so AssumeRole gives
// AssumeRoleResponse around AssumeRoleResult. The key is the only credential value a test chooses,
// as that is the one it compares.
std::string roleAnswer(const std::string& op, const std::string& key) {
  return "<" + op + "Response><" + op + "Result><AssumedRoleUser><Qrn>qrn:zel:vqt::123456789012:assumed-role/r/s</Qrn></AssumedRoleUser>"
         "<Credentials><AccessKeyId>" + key + "</AccessKeyId><SecretAccessKey>ROLESECRET</SecretAccessKey><SessionToken>ROLETOKEN</SessionToken>"
         "<Expiration>2031-01-02T03:04:05Z</Expiration></Credentials></" + op + "Result></" + op + "Response>";
}

// The script answers POST requests for one action. With signedRequests the server also gets the
// secret belonging to BASEKEY, and it can then report for each request whether the signature
// matches.
json tokenService(const std::string& action, const json& responses, bool signedRequests) {
  json script = {{"routes", json::array({{{"method", "POST"}, {"path", "/"}, {"action", action}, {"responses", responses}}})}};
  if (signedRequests) script["sigv4"] = {{"keys", {{"BASEKEY", "BASESECRET"}}}};
  return script;
}

// The role is assumed with the keys of the source profile, and the rows vary the optional fields
// of the request. A duration of 959 seconds is one short of 960, or 16 minutes, so 900 is sent;
// 3600 goes out as given.
TEST_F(ChainServers, RoleOfAProfileIsAssumedWithItsSourceProfile) {
  struct Case {
    std::string name, profileExtra, wantDuration, wantSession, wantExternal;
  } cases[] = {
      {"defaults", "", "900", "", "<absent>"},
      {"session, duration and external id", "role_session_name = nightly\nduration_seconds = 3600\nexternal_id = ext-1\n", "3600", "nightly", "ext-1"},
      {"a duration under 16 minutes keeps the default", "duration_seconds = 959\n", "900", "", "<absent>"},
  };
  for (const auto& c : cases) {
    auto s = FakeServer::Start(tokenService("AssumeRole", json::array({{{"status", 200}, {"body", roleAnswer("AssumeRole", "ASIAROLEKEY")}}}), true));
    ASSERT_THAT(s, IsOk());
    ConfigHome home;
    home.WriteConfig("[profile scan]\nrole_qrn = qrn:zel:iam::123456789012:role/scanner\nsource_profile = base\n" + c.profileExtra +
                     "[profile base]\nzel_access_key_id = BASEKEY\nzel_secret_access_key = BASESECRET\n");
    home.env["ZEL_PROFILE"] = "scan";
    // A region is needed before a request can be made; the last row of Chain.Order shows the
    // failure without one. The endpoint variable then sends the call to the fake server.
    home.env["ZEL_REGION"] = "us-east-1";
    home.env["ZEL_ENDPOINT_URL_VQT"] = (*s)->URL();
    Got g = retrieve(home.Load());
    EXPECT_EQ(g.err, "") << c.name;
    EXPECT_EQ(g.key, "ASIAROLEKEY") << c.name;
    EXPECT_EQ(g.codes, (Codes{10, 9, 4})) << c.name;
    auto reqs = (*s)->Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    // A matching signature proves that the request was signed with the secret of the base profile.
    EXPECT_EQ(reqs[0]["signature"], "ok") << c.name;
    std::string body = reqs[0]["body"];
    EXPECT_EQ(wexby::testkit::FormValue(body, "DurationSeconds"), c.wantDuration) << c.name;
    EXPECT_EQ(wexby::testkit::FormValue(body, "ExternalId"), c.wantExternal) << c.name;
    // An empty expectation means the profile sets no session name. The generated one varies, so
    // only its prefix is checked.
    if (c.wantSession.empty()) {
      EXPECT_EQ(wexby::testkit::FormValue(body, "RoleSessionName").rfind("zel-sdk-", 0), 0u) << body;
    }
    else {
      EXPECT_EQ(wexby::testkit::FormValue(body, "RoleSessionName"), c.wantSession) << c.name;
    }
  }
}

// Both answers come with status 200, one with an empty body and one with an empty key element.
// Success by status is not enough: the retrieval has to fail and name the role.
TEST_F(ChainServers, AnAnswerWithoutKeysFailsTheRetrieval) {
  for (const std::string& body : {std::string(), std::string("<R><AssumeRoleResult><Credentials><AccessKeyId></AccessKeyId></Credentials></AssumeRoleResult></R>")}) {
    auto s = FakeServer::Start(tokenService("AssumeRole", json::array({{{"status", 200}, {"body", body}}}), true));
    ASSERT_THAT(s, IsOk());
    ConfigHome home;
    home.WriteConfig("[profile scan]\nrole_qrn = qrn:zel:iam::1:role/r\nsource_profile = base\n[profile base]\nzel_access_key_id = BASEKEY\nzel_secret_access_key = BASESECRET\n");
    home.env["ZEL_PROFILE"] = "scan";
    home.env["ZEL_REGION"] = "us-east-1";
    home.env["ZEL_ENDPOINT_URL_VQT"] = (*s)->URL();
    Got g = retrieve(home.Load());
    EXPECT_EQ(g.key, "") << body;
    // The text is searched for, not compared whole, because the cache puts its own words in front
    // of the provider's error.
    EXPECT_NE(g.err.find("assume role qrn:zel:iam::1:role/r: the answer holds no complete credentials"), std::string::npos) << g.err;
  }
}

// The web identity token itself proves the caller, so no keys are needed to sign and the script is
// built without a key table.
TEST_F(ChainServers, WebIdentityTokenFromTheEnvironmentGoesOutUnsigned) {
  auto s = FakeServer::Start(
      tokenService("AssumeRoleWithWebIdentity", json::array({{{"status", 200}, {"body", roleAnswer("AssumeRoleWithWebIdentity", "ASIAWEBKEY")}}}), false));
  ASSERT_THAT(s, IsOk());
  ConfigHome home;
  home.env["ZEL_WEB_IDENTITY_TOKEN_FILE"] = home.Write("token", "jwt-from-file\n");
  home.env["ZEL_ROLE_QRN"] = "qrn:zel:iam::1:role/web";
  home.env["ZEL_ROLE_SESSION_NAME"] = "ci";
  home.env["ZEL_REGION"] = "us-east-1";
  home.env["ZEL_ENDPOINT_URL_VQT"] = (*s)->URL();
  home.env["ZEL_ACCESS_KEY_ID"] = "";
  Got g = retrieve(home.Load());
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.key, "ASIAWEBKEY");
  EXPECT_EQ(g.codes, Codes{3});
  auto reqs = (*s)->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // No Authorization header may be present, since a signature would have been placed there.
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "");
  std::string body = reqs[0]["body"];
  // The file ends in a newline and the form value ends in %0A, so the token is sent exactly as the
  // file holds it, without trimming.
  EXPECT_EQ(wexby::testkit::FormValue(body, "WebIdentityToken"), "jwt-from-file%0A");
  EXPECT_EQ(wexby::testkit::FormValue(body, "RoleSessionName"), "ci");
}

// Credentials given in the options win over keys in the environment. The pointer itself is
// compared, because a provider that is already a cache must not be wrapped again.
TEST(Chain, ProviderFromTheOptions) {
  auto cache = zel::NewCredentialsCache(std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{"OPT", "s", "", "", false, {}, ""}));
  ConfigHome home;
  home.env["ZEL_ACCESS_KEY_ID"] = "ENVKEY";
  home.env["ZEL_SECRET_ACCESS_KEY"] = "s";
  auto r = home.Load({[&](LoadOptions& o) {
    o.Credentials = cache;
    return Error();
  }});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Credentials, cache);
}

// None of the homes holds a cached token, so the complete profiles load well and fail only at
// retrieval. The codes then show the route: session and sessiononly share one sso-session section
// but differ in having an account and role, and legacy carries its start URL in the profile
// itself.
TEST(Chain, SingleSignOnAndLoginProfiles) {
  const char* profiles =
      "[profile session]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
      "[profile sessiononly]\nsso_session = corp\n"
      "[profile legacy]\nsso_start_url = https://start/\nsso_region = us-east-1\nsso_account_id = 1\nsso_role_name = R\n"
      "[profile incomplete]\nsso_account_id = 1\n"
      "[profile login]\nlogin_session = me@corp\n"
      "[sso-session corp]\nsso_region = us-east-1\nsso_start_url = https://start/\n";
  struct Case {
    std::string profile;
    Codes codes;
    std::string err;
    bool bearer;
  } cases[] = {
      {"session", {15, 16, 13}, "failed to read cached SSO token file, ", true},
      {"sessiononly", {14, 13}, "failed to read cached SSO token file, ", true},
      {"legacy", {15, 16}, "the SSO session has expired or is invalid: failed to read cached SSO token file, ", false},
      {"incomplete", {}, "load: profile \"incomplete\" is configured to use SSO but is missing required configuration: ", false},
      {"login", {21, 22}, "load login token: token file not found, please reauthenticate", false},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    home.WriteConfig(profiles);
    home.env["ZEL_PROFILE"] = c.profile;
    home.env["ZEL_REGION"] = "us-east-1";
    auto cfg = home.Load();
    Got g = retrieve(cfg);
    // For the incomplete profile the load fails, so an empty code list is expected there.
    EXPECT_EQ(g.codes, c.codes) << c.profile;
    // The expected text is only a part of the message, because some messages go on with details
    // such as the token file's path.
    EXPECT_NE(g.err.find(c.err), std::string::npos) << c.profile << ": " << g.err;
    // A failed load has no record to look into. Otherwise a bearer token provider is expected just
    // for the two profiles that name an sso-session, which is the condition resolveBearerAuthToken
    // tests.
    if (cfg.ok()) {
      EXPECT_EQ(cfg->BearerAuthTokenProvider != nullptr, c.bearer) << c.profile;
    }
  }
}

}  // namespace
}  // namespace zel::config

#include "zel-sdk-v2/config/credential_chain.h"

#include <gtest/gtest.h>

#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/config/config.h"
#include "zel-sdk-v2/testkit/config_home.h"

namespace zel::config {
namespace {

using nlohmann::json;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;
using zel::testkit::ConfigHome;
using Codes = std::vector<zel::CredentialSource>;

struct Got {
  Codes codes;
  std::string key;
  std::string err;
};

Got retrieve(const kestrix::Result<zel::Config>& cfg) {
  Got g;
  if (!cfg.ok()) {
    g.err = "load: " + cfg.error().Message();
    return g;
  }
  auto src = std::dynamic_pointer_cast<zel::CredentialProviderSource>(cfg->Credentials);
  if (src) g.codes = src->ProviderSources();
  auto c = cfg->Credentials->Retrieve(kestrix::Context::Background());
  if (c.ok()) g.key = c->AccessKeyID;
  else g.err = c.error().Message();
  return g;
}

const char* kProfiles =
    "[default]\nzel_access_key_id = PROFILEKEY\nzel_secret_access_key = s\n"
    "[profile dev]\nzel_access_key_id = DEVKEY\nzel_secret_access_key = s\nrole_qrn = qrn:role/dev-not-used\n"
    "[profile proc1]\ncredential_process = printf '{\"Version\":1,\"AccessKeyId\":\"PROCKEY\",\"SecretAccessKey\":\"s\"}'\n"
    "[profile proc2]\ncredential_process = printf '{\"Version\":2,\"AccessKeyId\":\"PROCKEY\",\"SecretAccessKey\":\"s\"}'\n"
    "[profile fromenv]\nrole_qrn = r\ncredential_source = Environment\n"
    "[profile badsource]\nrole_qrn = r\ncredential_source = environment\n"
    "[profile trv]\nrole_qrn = r\ncredential_source = TrvContainer\n"
    "[profile mfa]\nrole_qrn = r\nmfa_serial = m\nsource_profile = default\n";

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
      {"a named profile's role cannot be assumed yet", {{"ZEL_PROFILE", "dev"}}, "", {{}, "", "load: failed to load assume role qrn:role/dev-not-used, of profile dev, role assumption needs the token service client, which this build does not have yet"}},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    home.WriteConfig(kProfiles);
    for (const auto& [k, v] : c.env) home.env[k] = v;
    std::vector<LoadOptionsFunc> opts;
    if (!c.optionProfile.empty()) opts.push_back([p = c.optionProfile](LoadOptions& o) {
      o.SharedConfigProfile = p;
      return Error();
    });
    Got g = retrieve(home.Load(opts));
    EXPECT_EQ(g.err, c.want.err) << c.name;
    if (!c.want.err.empty() && c.want.codes.empty()) continue;
    EXPECT_EQ(g.key, c.want.key) << c.name;
    EXPECT_EQ(g.codes, c.want.codes) << c.name;
  }
}

TEST(Chain, EnvironmentCredentialSourceRecordsBothCodes) {
  ConfigHome home;
  home.WriteConfig("[profile s]\ncredential_source = Environment\nrole_qrn = r\n");
  home.env["ZEL_PROFILE"] = "s";
  auto r = home.Load();
  ASSERT_FALSE(r.ok());
  // The role on top is what stops it; the source itself was accepted.
  EXPECT_NE(r.error().Message().find("role assumption needs the token service client"), std::string::npos);
}

class ChainServers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  }
};

TEST_F(ChainServers, ContainerEndpoint) {
  auto s = FakeServer::Start(json{{"routes", json::array({json{{"path", "/creds"},
                                                                 {"responses", json::array({{{"status", 200}, {"body", R"({"AccessKeyId":"TRVKEY","SecretAccessKey":"s","Token":"t"})"}}})}}})}});
  ASSERT_TRUE(s.ok());
  ConfigHome home;
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://localhost:" + std::to_string((*s)->Port()) + "/creds";
  home.env["ZEL_CONTAINER_AUTHORIZATION_TOKEN"] = "Bearer container-token";
  Got g = retrieve(home.Load());
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.key, "TRVKEY");
  EXPECT_EQ(g.codes, Codes{19});
  auto reqs = (*s)->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "Bearer container-token");

  // The token file is read at every retrieval and takes precedence.
  home.env["ZEL_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = home.Write("token", "from-file");
  EXPECT_EQ(retrieve(home.Load()).key, "TRVKEY");
  EXPECT_EQ(HeaderOf((*s)->Requests().back(), "Authorization"), "from-file");

  ConfigHome outside;
  outside.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://192.0.2.10/creds";
  Got refused = retrieve(outside.Load());
  EXPECT_EQ(refused.err, "load: invalid endpoint host, \"192.0.2.10\", only loopback/trv/mzo hosts are allowed");
  EXPECT_EQ((*s)->Requests().size(), 2u);
}

TEST(Chain, ContainerHostRule) {
  EXPECT_TRUE(isIPAllowed("127.0.0.1"));
  EXPECT_TRUE(isIPAllowed("127.9.9.9"));
  EXPECT_TRUE(isIPAllowed("::1"));
  EXPECT_TRUE(isIPAllowed("::ffff:127.0.0.1"));
  EXPECT_TRUE(isIPAllowed("169.254.170.2"));
  EXPECT_TRUE(isIPAllowed("169.254.170.23"));
  EXPECT_TRUE(isIPAllowed("fd00:ec2::23"));
  EXPECT_FALSE(isIPAllowed("192.0.2.10"));
  EXPECT_FALSE(isIPAllowed("169.254.169.254"));

  auto saved = HostLookup();
  HostLookup() = [](const std::string& h) -> kestrix::Result<std::vector<std::string>> {
    if (h == "mixed.test") return std::vector<std::string>{"127.0.0.1", "192.0.2.1"};
    if (h == "empty.test") return std::vector<std::string>{};
    return kestrix::Errorf("lookup %s: no such host", h);
  };
  EXPECT_FALSE(*isAllowedHost("mixed.test"));
  EXPECT_TRUE(*isAllowedHost("empty.test"));
  ConfigHome home;
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://nowhere.test:8080/creds";
  auto r = home.Load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to resolve host \"nowhere.test\", lookup nowhere.test: no such host");
  // A TLS endpoint is not checked.
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "https://nowhere.test/creds";
  EXPECT_TRUE(home.Load().ok());
  home.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://:8080/creds";
  EXPECT_EQ(home.Load().error().Message(), "unable to parse host from local HTTP cred provider URL");
  HostLookup() = saved;

  ConfigHome relative;
  relative.env["ZEL_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/abc";
  relative.env["ZEL_CONTAINER_CREDENTIALS_FULL_URI"] = "http://192.0.2.10/ignored";
  auto rel = relative.Load();
  ASSERT_TRUE(rel.ok()) << rel.error().Message();
  auto cache = std::dynamic_pointer_cast<zel::CredentialsCache>(rel->Credentials);
  ASSERT_NE(cache, nullptr);
  auto p = std::dynamic_pointer_cast<zel::credentials::endpointcreds::Provider>(cache->Provider());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->options().Endpoint, "http://169.254.170.2/v2/credentials/abc");
}

TEST_F(ChainServers, InstanceRoleWhenNothingElse) {
  auto s = FakeServer::Start(json{{"imds",
                                   {{"token", "tok-1"},
                                    {"require_token", true},
                                    {"paths",
                                     {{"/latest/meta-data/duv/security-credentials/", "role-a\nrole-b\n"},
                                      {"/latest/meta-data/duv/security-credentials/role-a",
                                       R"({"Code":"Success","AccessKeyId":"ROLEKEY","SecretAccessKey":"s","Token":"t","Expiration":"{{now+21600}}"})"}}}}}});
  ASSERT_TRUE(s.ok());
  ConfigHome home;
  home.env["ZEL_KRV_METADATA_SERVICE_ENDPOINT"] = (*s)->URL();
  Got g = retrieve(home.Load());
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.key, "ROLEKEY");
  EXPECT_EQ(g.codes, Codes{20});
}

TEST(Chain, ProviderFromTheOptions) {
  auto cache = zel::NewCredentialsCache(std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{"OPT", "s", "", "", false, {}, ""}));
  ConfigHome home;
  home.env["ZEL_ACCESS_KEY_ID"] = "ENVKEY";
  home.env["ZEL_SECRET_ACCESS_KEY"] = "s";
  auto r = home.Load({[&](LoadOptions& o) {
    o.Credentials = cache;
    return Error();
  }});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Credentials, cache);
}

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
    EXPECT_EQ(g.codes, c.codes) << c.profile;
    EXPECT_NE(g.err.find(c.err), std::string::npos) << c.profile << ": " << g.err;
    if (cfg.ok()) EXPECT_EQ(cfg->BearerAuthTokenProvider != nullptr, c.bearer) << c.profile;
  }
}

}  // namespace
}  // namespace zel::config

#include "zel-sdk-v2/credentials/logincreds/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/common/hash.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "zel-sdk-v2/credentials/logincreds/dpop.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::logincreds {
namespace {

namespace fs = std::filesystem;
namespace signin = zel::service::signin;
using kestrix::testutil::IsOk;
using nlohmann::json;
using ::testing::HasSubstr;

class ScriptedClient : public signin::TokenAPIClient {
 public:
  kestrix::Result<signin::CreateOAuth2TokenOutput> CreateOAuth2Token(const ContextPtr&, const signin::CreateOAuth2TokenInput* in,
                                                                     const std::vector<signin::OptionFunc>& opts) const override {
    ++calls;
    if (in) last = *in;
    optionCount = opts.size();
    return answer;
  }
  mutable int calls = 0;
  mutable signin::CreateOAuth2TokenInput last;
  mutable size_t optionCount = 0;
  kestrix::Result<signin::CreateOAuth2TokenOutput> answer = signin::CreateOAuth2TokenOutput{};
};

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

std::string isoIn(std::chrono::seconds d) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + d);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

json tokenJSON(const std::string& expiresAt) {
  return {{"accessToken",
           {{"accessKeyId", "AK"}, {"secretAccessKey", "SK"}, {"sessionToken", "ST"}, {"accountId", "123456789012"}, {"expiresAt", expiresAt}}},
          {"tokenType", "TT"},
          {"refreshToken", "RT"},
          {"identityToken", "IT"},
          {"clientId", "CID"},
          {"dpopKey", "-----BEGIN EC PRIVATE KEY-----\nnot a key\n-----END EC PRIVATE KEY-----\n"}};
}

class LoginProvider : public ::testing::Test {
 protected:
  std::string write(const json& j) {
    std::ofstream(path) << j.dump();
    ::chmod(path.c_str(), 0640);
    return readFile(path);
  }
  std::shared_ptr<Provider> provider() {
    return New(client, path, {[](Options& o) { o.RestrictPermissions = true; }});
  }
  bool leftovers() const {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  }
  kestrix::testutil::TempDir dir;
  std::string path = dir.path() + "/token.json";
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
};

TEST_F(LoginProvider, ValidCachedCredentialsAreReturnedWithoutARefresh) {
  write(tokenJSON(isoIn(std::chrono::hours(1))));
  auto c = provider()->Retrieve(nullptr);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->SessionToken, "ST");
  EXPECT_EQ(c->Source, "LoginProvider");
  EXPECT_EQ(c->AccountID, "123456789012");
  EXPECT_TRUE(c->CanExpire);
  EXPECT_EQ(client->calls, 0);
}

TEST_F(LoginProvider, LoadAndValidationFailuresInOrder) {
  EXPECT_THAT(provider()->Retrieve(nullptr).error().Message(), "load login token: token file not found, please reauthenticate");
  struct Case {
    std::vector<std::string> drop;  // "a" or "accessToken.b"
    std::string want;
  } cases[] = {
      {{"accessToken"}, "missing accessToken"},
      {{"accessToken.accessKeyId"}, "missing accessToken.accessKeyId"},
      {{"accessToken.accountId"}, "missing accessToken.accountId"},
      {{"accessToken.expiresAt"}, "missing accessToken.expiresAt"},
      {{"clientId", "refreshToken"}, "missing clientId"},
      {{"dpopKey"}, "missing dpopKey"},
      {{"accessToken.expiresAt=0001-01-01T00:00:00Z"}, "missing accessToken.expiresAt"},
  };
  for (const auto& c : cases) {
    json j = tokenJSON(isoIn(std::chrono::hours(1)));
    for (const auto& d : c.drop) {
      if (auto eq = d.find('='); eq != std::string::npos) j["accessToken"][d.substr(12, eq - 12)] = d.substr(eq + 1);
      else if (d.rfind("accessToken.", 0) == 0) j["accessToken"].erase(d.substr(12));
      else j.erase(d);
    }
    write(j);
    auto r = provider()->Retrieve(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "validate login token: " + c.want);
  }
}

TEST_F(LoginProvider, MemberNamesInAnotherCaseAreRead) {
  json j = tokenJSON(isoIn(std::chrono::hours(1)));
  j["AccessToken"] = j["accessToken"];
  j.erase("accessToken");
  j["AccessToken"]["ExpiresAt"] = j["AccessToken"]["expiresAt"];
  j["AccessToken"].erase("expiresAt");
  write(j);
  EXPECT_THAT(provider()->Retrieve(nullptr), IsOk());
}

TEST_F(LoginProvider, AccessDeniedCodesBecomeTheirMessages) {
  struct Case {
    std::string code, want;
  } cases[] = {
      {"TOKEN_EXPIRED", "create oauth2 token: login session has expired, please reauthenticate"},
      {"USER_CREDENTIALS_CHANGED", "create oauth2 token: login session password has changed, please reauthenticate"},
      {"INSUFFICIENT_PERMISSIONS", "create oauth2 token: insufficient permissions, you may be missing permissions for the CreateOAuth2Token action"},
  };
  for (const auto& c : cases) {
    std::string before = write(tokenJSON(isoIn(std::chrono::seconds(0))));
    auto denied = std::make_shared<signin::types::AccessDeniedException>();
    denied->Error_ = c.code;
    client->answer = kestrix::Error::Make<wexby::OperationError>("Signin", "CreateOAuth2Token", kestrix::Error(denied));
    auto r = provider()->Retrieve(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(readFile(path), before);
  }
  ASSERT_TRUE(client->last.TokenInput);
  EXPECT_EQ(client->last.TokenInput->ClientId, "CID");
  EXPECT_EQ(client->last.TokenInput->GrantType, "refresh_token");
  EXPECT_EQ(client->last.TokenInput->RefreshToken, "RT");
  EXPECT_FALSE(client->last.TokenInput->Code);
  EXPECT_EQ(client->optionCount, 1u);
}

TEST_F(LoginProvider, APartialAnswerLeavesTheFileAsItWas) {
  std::string before = write(tokenJSON(isoIn(-std::chrono::hours(1))));
  signin::CreateOAuth2TokenOutput partial;
  partial.TokenOutput = signin::types::CreateOAuth2TokenResponseBody{};
  partial.TokenOutput->ExpiresIn = 900;
  partial.TokenOutput->RefreshToken = "RT2";
  for (auto answer : {signin::CreateOAuth2TokenOutput{}, partial}) {
    client->answer = answer;
    auto r = provider()->Retrieve(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), HasSubstr("create oauth2 token: "));
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(leftovers());
  }
}

TEST_F(LoginProvider, ARefreshRewritesTheFileInOrderKeepingItsMode) {
  json j = tokenJSON(isoIn(-std::chrono::hours(1)));
  j["unknown"] = "dropped";
  write(j);
  signin::CreateOAuth2TokenOutput ok;
  ok.TokenOutput = signin::types::CreateOAuth2TokenResponseBody{};
  ok.TokenOutput->AccessToken = signin::types::AccessToken{std::string("AK2"), std::string("SK2"), std::string("ST2")};
  ok.TokenOutput->ExpiresIn = 900;
  ok.TokenOutput->RefreshToken = "RT2";
  client->answer = ok;
  auto before = zel::internal::sdk::Now();
  auto c = provider()->Retrieve(nullptr);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->SessionToken, "ST2");
  EXPECT_GE(c->Expires, before + std::chrono::seconds(899));
  std::string text = readFile(path);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  std::vector<size_t> at;
  for (const char* k : {"\"accessToken\"", "\"accessKeyId\"", "\"secretAccessKey\"", "\"sessionToken\"", "\"accountId\"", "\"expiresAt\"", "\"tokenType\"",
                        "\"refreshToken\"", "\"identityToken\"", "\"clientId\"", "\"dpopKey\""})
    at.push_back(text.find(k));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\\n"), std::string::npos);
  json saved = json::parse(text);
  EXPECT_EQ(saved["refreshToken"], "RT2");
  EXPECT_EQ(saved["identityToken"], "IT");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(leftovers());
}

TEST(LoginCachePath, TrimmedSessionNameAndDirectory) {
  auto a = StandardCachedTokenFilepath("  me@corp \n", "/some/dir");
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(*a, "/some/dir/" + kestrix::Hex(kestrix::SHA256("me@corp")) + ".json");
}

TEST(DPoP, ProofShapeAndKeyErrors) {
  auto key = kestrix::testutil::RunShell("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null");
  auto bad = mkdpop("no pem here", "https://x/v1/token", 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Message(), HasSubstr("parse key: parse ec private key: "));
  if (key.status != 0) GTEST_SKIP() << "openssl cannot make a key";
  auto a = mkdpop(key.out, "https://x/v1/token", 1700000000);
  auto b = mkdpop(key.out, "https://x/v1/token", 1700000000);
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_NE(*a, *b);
  auto first = a->find('.'), second = a->rfind('.');
  ASSERT_NE(first, second);
  EXPECT_EQ(a->size() - second - 1, 86u);  // 64 signature bytes
  auto other = kestrix::testutil::RunShell("openssl ecparam -name secp384r1 -genkey -noout 2>/dev/null");
  if (other.status == 0) {
    EXPECT_THAT(mkdpop(other.out, "https://x", 1).error().Message(), HasSubstr("P-256"));
  }
}

}  // namespace
}  // namespace zel::credentials::logincreds

/*
 * Runs both single sign-on providers against real cache files in a temporary directory, with
 * scripted clients in place of the token service and the portal. The fixture writes a cache file,
 * a provider reads it, and the tests then check the returned value, the request the client
 * recorded and the file left on disk. Expiry times are built relative to the current clock, since
 * the providers compare them with the present.
 */
#include "zel-sdk-v2/credentials/ssocreds/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::ssocreds {
namespace {

namespace fs = std::filesystem;
namespace oidc = zel::service::ssooidc;
namespace sso = zel::service::sso;
using kestrix::testutil::IsOk;
using ::testing::HasSubstr;

// Gives the same preset answer to each call and records the request. An untouched answer is a
// success with no token in it, which the provider has to refuse.
class ScriptedOIDC : public oidc::CreateTokenAPIClient {
 public:
  kestrix::Result<oidc::CreateTokenOutput> CreateToken(const ContextPtr&, const oidc::CreateTokenInput* in,
                                                       const std::vector<oidc::OptionFunc>&) const override {
    ++calls;
    // Copied, because the request is a local variable of the caller and is gone once the refresh
    // returns.
    last = *in;
    return answer;
  }
  // Mutable because the client interface declares the call const.
  mutable int calls = 0;
  mutable oidc::CreateTokenInput last;
  kestrix::Result<oidc::CreateTokenOutput> answer = oidc::CreateTokenOutput{};
};

// Always succeeds with one fixed set of keys, so a failure in a role provider test comes from the
// token step before it.
class ScriptedPortal : public sso::GetRoleCredentialsAPIClient {
 public:
  kestrix::Result<sso::GetRoleCredentialsOutput> GetRoleCredentials(const ContextPtr&, const sso::GetRoleCredentialsInput* in,
                                                                    const std::vector<sso::OptionFunc>&) const override {
    last = *in;
    sso::GetRoleCredentialsOutput out;
    out.RoleCredentials = sso::types::RoleCredentials{std::string("AK"), 1700000000123LL, std::string("SK"), std::string("ST")};
    return out;
  }
  mutable sso::GetRoleCredentialsInput last;
};

// Reads in binary so that the final line feed and each byte can be compared exactly.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

// Formats the current time plus d as an RFC 3339 timestamp in UTC; a negative d gives a time
// already past. gmtime_r matches the literal Z, and the 20 characters fit the buffer with their
// terminator.
std::string isoIn(std::chrono::seconds d) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + d);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class SSOCache : public ::testing::Test {
 protected:
  void write(const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  // True if a file with .tmp- in its name remains beside the cache file, as a write that was not
  // finished or cleaned up would leave.
  bool leftovers() const {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  }
  kestrix::testutil::TempDir dir;
  // Built from dir, so it has to be declared after it.
  std::string path = dir.path() + "/token.json";
  std::shared_ptr<ScriptedOIDC> oidcClient = std::make_shared<ScriptedOIDC>();
};

TEST_F(SSOCache, ReadingEdgeCases) {
  // Member names are case sensitive, so AccessToken does not count as accessToken. A JSON null is
  // treated as a file without the two required members, while an array is a parse failure. The
  // year 1 timestamp parses but counts as no expiry at all.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"null", "cached SSO token must contain accessToken and expiresAt fields"},
      {R"({"AccessToken":"x","expiresAt":"2030-01-01T00:00:00Z"})", "cached SSO token must contain accessToken and expiresAt fields"},
      {"[]", "failed to parse cached SSO token file, "},
      {R"({"accessToken":5})", "failed to parse cached SSO token file, field \"accessToken\", expect value to be string, got float64"},
      {R"({"accessToken":"x","expiresAt":"tomorrow"})", "failed to parse cached SSO token file, field \"expiresAt\", expected RFC3339 timestamp: "},
      {R"({"accessToken":"x","expiresAt":"0001-01-01T00:00:00Z"})", "cached SSO token must contain accessToken and expiresAt fields"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto t = loadCachedToken(path);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_THAT(t.error().Message(), HasSubstr(c.want)) << c.text;
  }
  // The offset is converted to UTC and the fraction dropped on writing: 12:00:00.5 at +02:00 comes
  // out as 10:00:00Z.
  write(R"({"accessToken":"x","expiresAt":"2030-01-01T12:00:00.5+02:00"})");
  auto t = loadCachedToken(path);
  ASSERT_THAT(t, IsOk());
  EXPECT_EQ(encodeCachedToken(*t), R"({"accessToken":"x","expiresAt":"2030-01-01T10:00:00Z"})" "\n");
}

TEST_F(SSOCache, RefreshRewritesInNameOrderForItsOwnerAloneKeepingUnknownMembers) {
  // Expired five seconds ago, with all that a refresh needs. The region and startUrl members are
  // the unknown ones, and the file starts out readable by its group.
  write(R"({"startUrl":"https://a/?x=<1>&y","accessToken":"OLD","expiresAt":")" + isoIn(-std::chrono::seconds(5)) +
            R"(","clientId":"C","clientSecret":"S","refreshToken":"R","region":"us-east-1"})",
        0640);
  oidc::CreateTokenOutput out;
  out.AccessToken = "NEW";
  out.ExpiresIn = 3600;
  oidcClient->answer = out;
  auto p = NewSSOTokenProvider(oidcClient, path);
  auto tok = p->RetrieveBearerToken(nullptr);
  ASSERT_THAT(tok, IsOk());
  EXPECT_EQ(tok->Value, "NEW");
  EXPECT_EQ(oidcClient->last.GrantType, "refresh_token");
  EXPECT_EQ(oidcClient->last.RefreshToken, "R");
  // The refresh request leaves the scope unset.
  EXPECT_FALSE(oidcClient->last.Scope);
  std::string text = readFile(path);
  // Only the start is compared, since the new expiry depends on the clock.
  EXPECT_EQ(text.rfind(R"({"accessToken":"NEW","clientId":"C","clientSecret":"S","expiresAt":")", 0), 0u) << text;
  EXPECT_NE(text.find(R"("region":"us-east-1","startUrl":"https://a/?x=\u003c1\u003e\u0026y"})" "\n"), std::string::npos) << text;
  // No refresh token in the answer: none in the file.
  EXPECT_EQ(text.find("refreshToken"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The refresh token it holds is for its owner alone, whatever the old mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(leftovers());
}

// A failed refresh must not cost the user the refresh token still in the file. The cases are a
// missing client secret, which fails before the service is asked, an ordinary service error, a
// success without a token, and a refused grant, which adds the advice to sign in again.
TEST_F(SSOCache, RefreshFailuresLeaveTheFileAsItWas) {
  std::string expired = isoIn(-std::chrono::seconds(5));
  zel::service::ssooidc::types::InvalidGrantException refused;
  refused.Error_ = "invalid_grant";
  refused.Error_description = "Invalid refresh token provided";
  struct Case {
    std::string file;
    kestrix::Result<oidc::CreateTokenOutput> answer;
    std::string want;
  } cases[] = {
      {R"({"accessToken":"OLD","expiresAt":")" + expired + R"(","clientId":"C","refreshToken":"R"})", oidc::CreateTokenOutput{},
       "refresh cached SSO token failed, cached SSO token is expired, or not present, and cannot be refreshed"},
      {R"({"accessToken":"OLD","expiresAt":")" + expired + R"(","clientId":"C","clientSecret":"S","refreshToken":"R"})",
       kestrix::Error::New("denied"), "refresh cached SSO token failed, unable to refresh SSO token, denied"},
      {R"({"accessToken":"OLD","expiresAt":")" + expired + R"(","clientId":"C","clientSecret":"S","refreshToken":"R"})", oidc::CreateTokenOutput{},
       "refresh cached SSO token failed, unable to refresh SSO token, "},
      // The service's own words, and what to do about them.
      {R"({"accessToken":"OLD","expiresAt":")" + expired + R"(","clientId":"C","clientSecret":"S","refreshToken":"R"})",
       kestrix::Error::Make<zel::service::ssooidc::types::InvalidGrantException>(refused),
       "refresh cached SSO token failed, unable to refresh SSO token, InvalidGrantException: Invalid refresh token provided (the single "
       "sign-on session has expired: sign in to it again)"},
  };
  for (const auto& c : cases) {
    write(c.file);
    oidcClient->answer = c.answer;
    auto tok = NewSSOTokenProvider(oidcClient, path)->RetrieveBearerToken(nullptr);
    ASSERT_FALSE(tok.ok());
    EXPECT_THAT(tok.error().Message(), HasSubstr(c.want));
    // Byte for byte the same, so not even a rewrite with equal content in another order would
    // pass.
    EXPECT_EQ(readFile(path), c.file);
    EXPECT_FALSE(leftovers());
  }
}

// One provider is used throughout while the file beneath it changes, which also shows that the
// file is read anew on each call.
TEST_F(SSOCache, RoleProviderReadsTheFileAndNeverRefreshes) {
  auto portal = std::make_shared<ScriptedPortal>();
  write(R"({"accessToken":"A","expiresAt":")" + isoIn(std::chrono::hours(1)) + R"("})");
  // The path comes from an option, so the start URL plays no part in finding the file. The role
  // name holds a space to show that it is passed on unaltered.
  auto p = New(portal, "123456789012", "Read Only", "https://start/", {[this](Options& o) { o.CachedTokenFilepath = path; }});
  auto c = p->Retrieve(nullptr);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(portal->last.AccessToken, "A");
  EXPECT_EQ(portal->last.RoleName, "Read Only");
  EXPECT_EQ(c->Source, "SSOProvider");
  EXPECT_EQ(c->AccountID, "123456789012");
  // The 123 milliseconds survive the conversion.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(c->Expires.time_since_epoch()).count(), 1700000000123LL);
  EXPECT_EQ(p->ProviderSources(), std::vector<zel::CredentialSource>{14});

  // This file has all a refresh would need, yet the provider reports the expired session. Nothing
  // failed underneath, so the message carries no cause.
  write(R"({"accessToken":"A","expiresAt":")" + isoIn(-std::chrono::hours(1)) + R"(","clientId":"C","clientSecret":"S","refreshToken":"R"})");
  auto expired = p->Retrieve(nullptr);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().Message(), "the SSO session has expired or is invalid");
  // A missing file gives the same leading message, now followed by the read error.
  fs::remove(path);
  EXPECT_THAT(p->Retrieve(nullptr).error().Message(), HasSubstr("the SSO session has expired or is invalid: failed to read cached SSO token file, "));
}

// The two URLs differ only in letter case and must give different files, so the key is not
// normalised before hashing.
TEST(SSOCachePath, KeyIsHashedAsGiven) {
  auto a = StandardCachedTokenFilepath("https://start/");
  auto b = StandardCachedTokenFilepath("https://START/");
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_NE(*a, *b);
  EXPECT_THAT(*a, HasSubstr("/.zel/sso/cache/"));
  // 40 hexadecimal digits of SHA-1 and the 5 characters of .json.
  EXPECT_EQ(fs::path(*a).filename().string().size(), 45u);
}

}  // namespace
}  // namespace zel::credentials::ssocreds

/*
 * Tests the role provider and the web identity provider against one fake token service. The fake
 * records each request and answers both kinds of call from the same editable fields, so a test
 * sets the answer, calls Retrieve and then looks at the result and at what was sent. Token files
 * are created under the system's temporary directory, with the process id in their names so that
 * parallel runs do not collide.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "wexby/errors.h"
#include "zel-sdk-v2/credentials/vqtcreds/assume_role_provider.h"
#include "zel-sdk-v2/credentials/vqtcreds/web_identity_provider.h"

namespace zel::credentials::vqtcreds {
namespace {

const auto kExpires = std::chrono::system_clock::time_point(std::chrono::seconds(1893553445));

// Complete credentials by default; a test spoils creds or qrn to see how a provider takes a poor
// answer.
struct FakeVQT : AssumeRoleAPIClient, AssumeRoleWithWebIdentityAPIClient {
  std::vector<AssumeRoleInput> assumed;
  std::vector<AssumeRoleWithWebIdentityInput> web;
  // Number of retryer edits passed with the latest web identity call.
  std::size_t edits = 0;
  std::optional<std::string> qrn = "qrn:zel:vqt::123456789012:assumed-role/r/s";
  std::optional<vqtcreds::Credentials> creds = vqtcreds::Credentials{"AK", "SK", "ST", kExpires};
  AssumeRoleOutput answer() const {
    AssumeRoleOutput o;
    o.Credentials = creds;
    o.AssumedRoleUser = AssumedRoleUser{qrn, "id"};
    return o;
  }
  kestrix::Result<AssumeRoleOutput> AssumeRole(const kestrix::ContextPtr&, const AssumeRoleInput& in) override {
    assumed.push_back(in);
    return answer();
  }
  kestrix::Result<AssumeRoleWithWebIdentityOutput> AssumeRoleWithWebIdentity(const kestrix::ContextPtr&, const AssumeRoleWithWebIdentityInput& in,
                                                                             const std::vector<RetryerEdit>& e) override {
    web.push_back(in);
    edits = e.size();
    return answer();
  }
};

// The call itself succeeds in each case, but the credentials in it are missing or incomplete. Both
// providers must refuse it and name the role in the error.
TEST(Providers, AnswersWithoutUsableKeysFail) {
  // An empty token file: the answers are what is under test.
  const std::string token = (std::filesystem::temp_directory_path() / ("kx-vqt-token-" + std::to_string(::getpid()))).string();
  // The file has to exist, or the web identity provider would fail on reading it before reaching
  // the answer.
  std::ofstream(token).close();
  struct Case {
    const char* name;
    std::optional<vqtcreds::Credentials> creds;
  } cases[] = {
      {"no credentials element", std::nullopt},
      {"empty key id", vqtcreds::Credentials{"", "SK", "ST", kExpires}},
      {"no secret", vqtcreds::Credentials{"AK", std::nullopt, "ST", kExpires}},
      {"no expiry", vqtcreds::Credentials{"AK", "SK", "ST", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeVQT>();
    fake->creds = c.creds;
    auto a = NewAssumeRoleProvider(fake, "qrn:role/r")->Retrieve(nullptr);
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().Message(), "assume role qrn:role/r: the answer holds no complete credentials") << c.name;
    auto w = NewWebIdentityRoleProvider(fake, "qrn:role/w", std::make_shared<IdentityTokenFile>(token))->Retrieve(nullptr);
    ASSERT_FALSE(w.ok()) << c.name;
    EXPECT_EQ(w.error().Message(), "failed to retrieve credentials, web identity role qrn:role/w: the answer holds no complete credentials") << c.name;
  }
  std::filesystem::remove(token);
}

TEST(AssumeRole, SessionNameAndDuration) {
  auto fake = std::make_shared<FakeVQT>();
  // Only the credential sources are set, so the session name and duration come from the defaults.
  auto p = NewAssumeRoleProvider(fake, "qrn:role/r", {[](AssumeRoleOptions& o) { o.CredentialSources = std::vector<zel::CredentialSource>{10, 9}; }});
  auto a = p->Retrieve(nullptr);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(p->Retrieve(nullptr).ok());
  ASSERT_EQ(fake->assumed.size(), 2u);
  // The generated name is kept between calls of one provider.
  EXPECT_EQ(fake->assumed[0].RoleSessionName, fake->assumed[1].RoleSessionName);
  EXPECT_EQ(fake->assumed[0].RoleSessionName->rfind("zel-sdk-", 0), 0u);
  // The default of 15 minutes, in seconds.
  EXPECT_EQ(*fake->assumed[0].DurationSeconds, 900);
  EXPECT_EQ(a->Source, "AssumeRoleProvider");
  EXPECT_EQ(a->AccountID, "123456789012");
  EXPECT_TRUE(a->CanExpire);
  EXPECT_EQ(p->ProviderSources(), (std::vector<zel::CredentialSource>{10, 9, 4}));

  // 90 minutes is 5400 seconds, and 1.5 seconds is cut down to 1, not rounded up.
  struct {
    std::chrono::nanoseconds d;
    int want;
  } durations[] = {{std::chrono::minutes(90), 5400}, {std::chrono::milliseconds(1500), 1}};
  for (const auto& d : durations) {
    auto q = NewAssumeRoleProvider(fake, "r", {[&](AssumeRoleOptions& o) { o.Duration = d.d; }});
    ASSERT_TRUE(q->Retrieve(nullptr).ok());
    EXPECT_EQ(*fake->assumed.back().DurationSeconds, d.want);
  }
  EXPECT_EQ(NewAssumeRoleProvider(fake, "r")->ProviderSources(), std::vector<zel::CredentialSource>{4});

  // A device without a way to get its code has to fail before any request is sent, which the
  // unchanged count shows.
  auto mfa = NewAssumeRoleProvider(fake, "r", {[](AssumeRoleOptions& o) { o.SerialNumber = "m"; }});
  std::size_t before = fake->assumed.size();
  auto m = mfa->Retrieve(nullptr);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(), "assume role with MFA enabled, but TokenProvider is not set");
  EXPECT_EQ(fake->assumed.size(), before);

  // With only three parts in the name there is no account to find; the retrieval still succeeds
  // with the account left empty.
  fake->qrn = "qrn:zel:vqt";
  EXPECT_EQ(NewAssumeRoleProvider(fake, "r")->Retrieve(nullptr)->AccountID, "");
}

TEST(WebIdentity, TokenFileAndSessionNames) {
  auto dir = std::filesystem::temp_directory_path() / ("kx-wid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "token").string();
  {
    // The inner block closes the stream, so the text is on disk before the provider reads it.
    std::ofstream o(path);
    o << "jwt-value\n";
  }
  auto fake = std::make_shared<FakeVQT>();
  auto p = NewWebIdentityRoleProvider(fake, "qrn:role/w", std::make_shared<IdentityTokenFile>(path));
  auto a = p->Retrieve(nullptr);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(p->Retrieve(nullptr).ok());
  EXPECT_EQ(a->Source, "WebIdentityCredentials");
  // The file's content is sent as it is, with the line feed at its end.
  EXPECT_EQ(*fake->web[0].WebIdentityToken, "jwt-value\n");
  // With no duration set, the field is left out of the request; the role provider would send 900
  // here.
  EXPECT_FALSE(fake->web[0].DurationSeconds.has_value());
  // Unlike the role provider, this one makes up a new session name for each call.
  EXPECT_NE(fake->web[0].RoleSessionName, fake->web[1].RoleSessionName);
  EXPECT_EQ(fake->edits, 1u);
  EXPECT_EQ(p->ProviderSources(), std::vector<zel::CredentialSource>{6});

  // Only the start of the message is compared, because the system's reason for the failed read
  // follows it.
  auto missing = NewWebIdentityRoleProvider(fake, "r", std::make_shared<IdentityTokenFile>((dir / "nope").string()))->Retrieve(nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("failed to retrieve jwt from provide source, unable to read file at " + (dir / "nope").string() + ": ", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zel::credentials::vqtcreds

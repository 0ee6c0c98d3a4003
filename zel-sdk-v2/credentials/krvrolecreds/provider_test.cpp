#include "zel-sdk-v2/credentials/krvrolecreds/provider.h"

#include <gtest/gtest.h>

#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::krvrolecreds {
namespace {

using nlohmann::json;
using wexby::testkit::FakeServer;
namespace imds = zel::feature::krv::imds;

class Role : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  }
  std::unique_ptr<FakeServer> serve(json paths) {
    auto s = FakeServer::Start(json{{"imds", {{"token", "tok-1"}, {"require_token", true}, {"paths", paths}}}});
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(*s) : nullptr;
  }
  std::shared_ptr<Provider> provider(const FakeServer& s) {
    imds::Options o;
    o.Endpoint = s.URL();
    auto client = imds::New(o);
    return New({[&](Options& p) { p.Client = FromIMDSClient(client); }});
  }
};

TEST_F(Role, FirstRoleOnlyAndExpiryCappedAtOneHour) {
  auto s = serve({{"/latest/meta-data/duv/security-credentials/", "role-a\nrole-b\n"},
                  {"/latest/meta-data/duv/security-credentials/role-a",
                   R"({"Code":"Success","AccessKeyId":"ROLEKEY","SecretAccessKey":"S","Token":"T","Expiration":"{{now+21600}}"})"}});
  auto r = provider(*s)->Retrieve(nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->AccessKeyID, "ROLEKEY");
  EXPECT_EQ(r->SessionToken, "T");
  EXPECT_EQ(r->Source, "KRVRoleProvider");
  EXPECT_TRUE(r->CanExpire);
  auto left = r->Expires - zel::internal::sdk::Now();
  EXPECT_LE(left, std::chrono::hours(1));
  EXPECT_GT(left, std::chrono::minutes(59));
  for (const auto& req : s->Requests()) EXPECT_EQ(req["path"].get<std::string>().find("role-b"), std::string::npos);
}

TEST_F(Role, Failures) {
  struct Case {
    const char* name;
    json paths;
    std::string want;
  } cases[] = {
      {"code Failure",
       {{"/latest/meta-data/duv/security-credentials/", "role-a"},
        {"/latest/meta-data/duv/security-credentials/role-a", R"({"Code":"Failure","Message":"no luck"})"}},
       "failed to get role-a KRV IMDS role credentials, api error Failure: no luck"},
      {"empty role list", {{"/latest/meta-data/duv/security-credentials/", ""}}, "unexpected empty KRV IMDS role list"},
      {"no role list", json::object(), "no KRV IMDS role found, operation error krvimds: GetMetadata, "},
      {"bad document",
       {{"/latest/meta-data/duv/security-credentials/", "role-a"}, {"/latest/meta-data/duv/security-credentials/role-a", "{"}},
       "failed to decode role-a KRV IMDS role credentials, "},
  };
  for (const auto& c : cases) {
    auto s = serve(c.paths);
    auto r = provider(*s)->Retrieve(nullptr);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << c.name << ": " << r.error().Message();
  }
  // Lower-case success code and a near expiry are kept as given.
  auto s = serve({{"/latest/meta-data/duv/security-credentials/", "r"},
                  {"/latest/meta-data/duv/security-credentials/r", R"({"Code":"success","AccessKeyId":"K","SecretAccessKey":"S","Expiration":"{{now+600}}"})"}});
  auto r = provider(*s)->Retrieve(nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(r->Expires - zel::internal::sdk::Now(), std::chrono::minutes(11));
}

TEST(RoleCache, Hooks) {
  Provider p({});
  auto now = zel::internal::sdk::Now();
  zel::Credentials c;
  c.AccessKeyID = "K";
  c.CanExpire = true;
  c.Expires = now + std::chrono::minutes(10);
  auto kept = p.HandleFailToRefresh(kestrix::Context::Background(), c, kestrix::Error::New("down"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->Expires, c.Expires);

  c.Expires = now - std::chrono::minutes(1);
  auto ext = p.HandleFailToRefresh(kestrix::Context::Background(), c, kestrix::Error::New("down"));
  ASSERT_TRUE(ext.ok());
  EXPECT_GE(ext->Expires - now, std::chrono::minutes(5));
  EXPECT_LT(ext->Expires - now, std::chrono::minutes(16));

  auto none = p.HandleFailToRefresh(kestrix::Context::Background(), zel::Credentials{}, kestrix::Error::New("down"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "down");

  c.Expires = now + std::chrono::minutes(20);
  EXPECT_EQ(p.AdjustExpiresBy(c, -std::chrono::minutes(5))->Expires, now + std::chrono::minutes(15));
  c.Expires = now + std::chrono::minutes(10);
  EXPECT_EQ(p.AdjustExpiresBy(c, -std::chrono::minutes(5))->Expires, c.Expires);
  EXPECT_EQ(p.ProviderSources(), std::vector<zel::CredentialSource>{20});
}

}  // namespace
}  // namespace zel::credentials::krvrolecreds

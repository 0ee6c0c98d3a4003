/*
 * Checks that half a key pair is refused with the typed error, and that source names and lists
 * given by the creator win over the defaults.
 */
#include "zel-sdk-v2/credentials/static_provider.h"

#include <gtest/gtest.h>

namespace zel::credentials {
namespace {

TEST(Static, Retrieve) {
  // An access key without its secret must fail just as a wholly empty pair does.
  zel::Credentials half;
  half.AccessKeyID = "AK";
  StaticCredentialsProvider p(half);
  auto r = p.Retrieve(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "static credentials are empty");
  EXPECT_NE(r.error().As<StaticCredentialsEmptyError>(), nullptr);
  EXPECT_EQ(p.ProviderSources(), std::vector<zel::CredentialSource>{1});

  // Completing the pair makes retrieval succeed, with the given source name kept.
  zel::Credentials env = half;
  env.SecretAccessKey = "SK";
  env.Source = "EnvConfigCredentials";
  StaticCredentialsProvider q(env, std::vector<zel::CredentialSource>{2});
  EXPECT_EQ(q.Retrieve(nullptr)->Source, "EnvConfigCredentials");
  EXPECT_EQ(q.ProviderSources(), std::vector<zel::CredentialSource>{2});
  EXPECT_EQ(NewStaticCredentialsProvider("a", "b", "")->Retrieve(nullptr)->Source, "StaticCredentials");
}

}  // namespace
}  // namespace zel::credentials

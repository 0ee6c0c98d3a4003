/*
 * Returns a key pair given in advance, after checking that both halves are present.
 */
#include "zel-sdk-v2/credentials/static_provider.h"

namespace zel::credentials {

kestrix::Result<zel::Credentials> StaticCredentialsProvider::Retrieve(const kestrix::ContextPtr&) {
  // The session token is not checked, since long-term keys have none.
  if (Value.AccessKeyID.empty() || Value.SecretAccessKey.empty()) return kestrix::Error::Make<StaticCredentialsEmptyError>();
  zel::Credentials c = Value;
  // Only the copy is labelled; a source name already set by the creator is kept.
  if (c.Source.empty()) c.Source = "StaticCredentials";
  return c;
}

// An explicitly given list wins, even an empty one.
std::vector<zel::CredentialSource> StaticCredentialsProvider::ProviderSources() const { return Source ? *Source : std::vector<zel::CredentialSource>{1}; }

std::shared_ptr<StaticCredentialsProvider> NewStaticCredentialsProvider(const std::string& key, const std::string& secret,
                                                                        const std::string& session) {
  zel::Credentials c;
  c.AccessKeyID = key;
  c.SecretAccessKey = secret;
  c.SessionToken = session;
  return std::make_shared<StaticCredentialsProvider>(c);
}

}  // namespace zel::credentials

/*
 * Supplies role credentials on demand in exchange for an identity token. The token comes through
 * the IdentityTokenRetriever interface, so a file is only one possible source, and the provider
 * asks for it again at each Retrieve. The options are settled before the provider is built, and
 * its methods only read them.
 */
#pragma once
// Credentials of a role assumed with a web-identity token.
#include <memory>

#include "zel-sdk-v2/credentials/vqtcreds/types.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::vqtcreds {

class IdentityTokenRetriever {
 public:
  virtual ~IdentityTokenRetriever() = default;
  // An error from here ends Retrieve before the token service is called.
  virtual kestrix::Result<std::string> GetIdentityToken() = 0;
};

// A token read anew from a file at every retrieval.
class IdentityTokenFile : public IdentityTokenRetriever {
 public:
  explicit IdentityTokenFile(std::string path) : path_(std::move(path)) {}
  kestrix::Result<std::string> GetIdentityToken() override;

 private:
  std::string path_;
};

struct WebIdentityRoleOptions {
  std::shared_ptr<AssumeRoleWithWebIdentityAPIClient> Client;
  std::shared_ptr<IdentityTokenRetriever> TokenRetriever;
  std::string RoleQRN;
  // Empty makes Retrieve take a name from the clock.
  std::string RoleSessionName;
  // Zero leaves the duration out of the request.
  std::chrono::nanoseconds Duration{0};
  std::optional<std::string> Policy;
  std::vector<PolicyDescriptorType> PolicyQRNs;
  // Unset gives ProviderSources its built-in default; a list that is set, even an empty one, is
  // returned as it is.
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using WebIdentityRoleOption = std::function<void(WebIdentityRoleOptions&)>;

class WebIdentityRoleProvider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  explicit WebIdentityRoleProvider(WebIdentityRoleOptions o) : options_(std::move(o)) {}
  kestrix::Result<zel::Credentials> Retrieve(const kestrix::ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;

 private:
  WebIdentityRoleOptions options_;
};

std::shared_ptr<WebIdentityRoleProvider> NewWebIdentityRoleProvider(std::shared_ptr<AssumeRoleWithWebIdentityAPIClient> client,
                                                                    const std::string& roleQRN, std::shared_ptr<IdentityTokenRetriever> token,
                                                                    const std::vector<WebIdentityRoleOption>& opts = {});

}  // namespace zel::credentials::vqtcreds

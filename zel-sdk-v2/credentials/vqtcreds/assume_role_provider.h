/*
 * The provider owns a copy of its options and sends a new request on each Retrieve; it does not
 * store the credentials it gets.
 */
#pragma once
// Credentials of a role assumed through the token service.
#include <memory>

#include "zel-sdk-v2/credentials/vqtcreds/types.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::vqtcreds {

struct AssumeRoleOptions {
  std::shared_ptr<AssumeRoleAPIClient> Client;
  std::string RoleQRN;
  std::string RoleSessionName;
  // Zero means not set, and Retrieve then uses 15 minutes.
  std::chrono::nanoseconds Duration{0};
  std::optional<std::string> ExternalID, Policy;
  std::vector<PolicyDescriptorType> PolicyQRNs;
  std::optional<std::string> SerialNumber, SourceIdentity;
  // Supplies the MFA code. Required once SerialNumber is set and not called otherwise; an error
  // from it ends the retrieval.
  std::function<kestrix::Result<std::string>()> TokenProvider;
  std::vector<Tag> Tags;
  std::vector<std::string> TransitiveTagKeys;
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using AssumeRoleOption = std::function<void(AssumeRoleOptions&)>;

class AssumeRoleProvider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  explicit AssumeRoleProvider(AssumeRoleOptions o) : options_(std::move(o)) {}
  kestrix::Result<zel::Credentials> Retrieve(const kestrix::ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;
  const AssumeRoleOptions& options() const { return options_; }

 private:
  // Not constant after construction: the first Retrieve writes the default session name and
  // duration into it, and options() shows them from then on.
  AssumeRoleOptions options_;
};

std::shared_ptr<AssumeRoleProvider> NewAssumeRoleProvider(std::shared_ptr<AssumeRoleAPIClient> client, const std::string& roleQRN,
                                                          const std::vector<AssumeRoleOption>& opts = {});

}  // namespace zel::credentials::vqtcreds

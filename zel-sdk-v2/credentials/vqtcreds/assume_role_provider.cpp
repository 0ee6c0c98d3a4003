/*
 * Asks the token service for temporary credentials of a role. Retrieve fills in defaults, builds
 * the request from the options, adds a one-time code when an MFA device is named, and accepts the
 * answer only if it is complete. The account is not a field of the answer but is cut out of the
 * assumed role's name.
 */
#include "zel-sdk-v2/credentials/vqtcreds/assume_role_provider.h"

#include "internal/common/format.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::vqtcreds {

// Splits at the colons and returns the fifth part: qrn:zel:vqt::123456789012:assumed-role/r/s
// gives 123456789012, the empty fourth part being counted too. A missing name or one with fewer
// than five parts gives an empty string, not an error.
std::string accountFromQrn(const std::optional<vqtcreds::AssumedRoleUser>& user) {
  if (!user || !user->Qrn) return "";
  std::vector<std::string> parts;
  std::size_t start = 0;
  const std::string& q = *user->Qrn;
  while (true) {
    std::size_t c = q.find(':', start);
    parts.push_back(q.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return parts.size() >= 5 ? parts[4] : "";
}

// The keys must be present and not empty, and an expiry must be given. The session token is left
// to the caller.
bool hasUsableKeys(const std::optional<vqtcreds::Credentials>& c) {
  return c && c->AccessKeyId && !c->AccessKeyId->empty() && c->SecretAccessKey && !c->SecretAccessKey->empty() && c->Expiration;
}

kestrix::Result<zel::Credentials> AssumeRoleProvider::Retrieve(const kestrix::ContextPtr& ctx) {
  auto now = zel::internal::sdk::Now();
  // The made-up name is stored in the options, so later calls of this provider use the same
  // session name.
  if (options_.RoleSessionName.empty())
    options_.RoleSessionName = "zel-sdk-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  if (options_.Duration == std::chrono::nanoseconds(0)) options_.Duration = std::chrono::minutes(15);
  AssumeRoleInput in;
  // Fractions of a second are cut off: 1500 milliseconds is sent as 1.
  in.DurationSeconds = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(options_.Duration).count());
  in.RoleQrn = options_.RoleQRN;
  in.RoleSessionName = options_.RoleSessionName;
  in.PolicyQrns = options_.PolicyQRNs;
  in.ExternalId = options_.ExternalID;
  in.SourceIdentity = options_.SourceIdentity;
  in.Tags = options_.Tags;
  in.TransitiveTagKeys = options_.TransitiveTagKeys;
  if (options_.Policy) in.Policy = options_.Policy;
  // Checked before the service is called. The code is asked for on each Retrieve, as a one-time
  // code cannot be stored for the next.
  if (options_.SerialNumber) {
    if (!options_.TokenProvider) return kestrix::Error::New("assume role with MFA enabled, but TokenProvider is not set");
    in.SerialNumber = options_.SerialNumber;
    ASSIGN_OR_RETURN(std::string code, options_.TokenProvider());
    in.TokenCode = code;
  }
  ASSIGN_OR_RETURN(AssumeRoleOutput out, options_.Client->AssumeRole(ctx, in));
  // A 2xx answer without usable keys must not turn into a provider that signs with empty ones.
  if (!hasUsableKeys(out.Credentials) || !out.Credentials->SessionToken)
    return kestrix::Errorf("assume role %s: the answer holds no complete credentials", options_.RoleQRN);
  zel::Credentials c;
  c.AccessKeyID = *out.Credentials->AccessKeyId;
  c.SecretAccessKey = *out.Credentials->SecretAccessKey;
  c.SessionToken = *out.Credentials->SessionToken;
  c.Source = "AssumeRoleProvider";
  c.CanExpire = true;
  c.Expires = *out.Credentials->Expiration;
  c.AccountID = accountFromQrn(out.AssumedRoleUser);
  return c;
}

std::vector<zel::CredentialSource> AssumeRoleProvider::ProviderSources() const {
  std::vector<zel::CredentialSource> out = options_.CredentialSources.value_or(std::vector<zel::CredentialSource>{});
  // Its own source goes last, after those that led here: 10, 9 becomes 10, 9, 4.
  out.push_back(4);
  return out;
}

std::shared_ptr<AssumeRoleProvider> NewAssumeRoleProvider(std::shared_ptr<AssumeRoleAPIClient> client, const std::string& roleQRN,
                                                          const std::vector<AssumeRoleOption>& opts) {
  AssumeRoleOptions o;
  o.Client = std::move(client);
  o.RoleQRN = roleQRN;
  for (const auto& f : opts) f(o);
  return std::make_shared<AssumeRoleProvider>(std::move(o));
}

}  // namespace zel::credentials::vqtcreds

/*
 * Trades an identity token for temporary role credentials. Retrieve asks the token source for a
 * token, builds the request from the options, calls the token service and turns its answer into
 * zel::Credentials. Nothing is cached here, so each successful Retrieve costs a token read and a
 * service call.
 */
#include "zel-sdk-v2/credentials/vqtcreds/web_identity_provider.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/common/format.h"
#include "zel-sdk-v2/internal/namedfile/namedfile.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::credentials::vqtcreds {

using kestrix::Errorf;

kestrix::Result<std::string> IdentityTokenFile::GetIdentityToken() {
  auto token = zel::internal::namedfile::Read(path_);
  if (!token.ok()) return Errorf("unable to read file at %s: %v", path_, token.error());
  return token;
}

kestrix::Result<zel::Credentials> WebIdentityRoleProvider::Retrieve(const kestrix::ContextPtr& ctx) {
  auto token = options_.TokenRetriever->GetIdentityToken();
  if (!token.ok()) return Errorf("failed to retrieve jwt from provide source, %w", token.error());
  std::string session = options_.RoleSessionName;
  // The fallback name is the clock in nanoseconds since the epoch, so 1700000000 s gives
  // 1700000000000000000. It is made anew at each retrieval and options_ stays unchanged.
  if (session.empty())
    session = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(zel::internal::sdk::Now().time_since_epoch()).count());
  AssumeRoleWithWebIdentityInput in;
  in.RoleQrn = options_.RoleQRN;
  in.RoleSessionName = session;
  in.WebIdentityToken = *token;
  in.PolicyQrns = options_.PolicyQRNs;
  // Zero means no duration was chosen and leaves the field unset. Otherwise fractions of a second
  // are dropped: 1500 ms is sent as 1.
  if (options_.Duration != std::chrono::nanoseconds(0))
    in.DurationSeconds = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(options_.Duration).count());
  if (options_.Policy) in.Policy = options_.Policy;
  // Makes a rejected token retryable for this call. Every attempt sends the same token, because it
  // was read before the call began.
  RetryerEdit invalidTokenRetryable = [](zel::RetryerPtr prev) -> zel::RetryerPtr {
    return zel::retry::AddWithErrorCodes(prev, {"InvalidIdentityToken"});
  };
  auto out = options_.Client->AssumeRoleWithWebIdentity(ctx, in, {invalidTokenRetryable});
  if (!out.ok()) return Errorf("failed to retrieve credentials, %w", out.error());
  // Must come before the copying below, which dereferences Credentials and Expiration without a
  // further check.
  if (!hasUsableKeys(out->Credentials))
    return Errorf("failed to retrieve credentials, %w", Errorf("web identity role %s: the answer holds no complete credentials", options_.RoleQRN));
  zel::Credentials c;
  c.AccessKeyID = out->Credentials->AccessKeyId.value_or("");
  c.SecretAccessKey = out->Credentials->SecretAccessKey.value_or("");
  c.SessionToken = out->Credentials->SessionToken.value_or("");
  c.Source = "WebIdentityCredentials";
  c.CanExpire = true;
  c.Expires = *out->Credentials->Expiration;
  c.AccountID = accountFromQrn(out->AssumedRoleUser);
  return c;
}

std::vector<zel::CredentialSource> WebIdentityRoleProvider::ProviderSources() const {
  return options_.CredentialSources ? *options_.CredentialSources : std::vector<zel::CredentialSource>{6};
}

std::shared_ptr<WebIdentityRoleProvider> NewWebIdentityRoleProvider(std::shared_ptr<AssumeRoleWithWebIdentityAPIClient> client,
                                                                    const std::string& roleQRN, std::shared_ptr<IdentityTokenRetriever> token,
                                                                    const std::vector<WebIdentityRoleOption>& opts) {
  WebIdentityRoleOptions o;
  o.Client = std::move(client);
  o.TokenRetriever = std::move(token);
  o.RoleQRN = roleQRN;
  // Options run last, so they can replace the client, token source and role given as arguments.
  // Client and token source must be non-null by the time Retrieve runs.
  for (const auto& f : opts) f(o);
  return std::make_shared<WebIdentityRoleProvider>(std::move(o));
}

}  // namespace zel::credentials::vqtcreds

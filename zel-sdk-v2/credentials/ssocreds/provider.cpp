/*
 * Trades a single sign-on access token for role credentials. Retrieve takes the token from the
 * configured token provider when there is one, and otherwise reads the cache file itself, where an
 * expired token is an error and is not refreshed. Either way the token goes to the portal client
 * with the account and role, and the answer is copied into the common credentials form.
 */
#include "zel-sdk-v2/credentials/ssocreds/provider.h"

#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::ssocreds {

std::shared_ptr<Provider> New(std::shared_ptr<const zel::service::sso::GetRoleCredentialsAPIClient> client, const std::string& accountID,
                              const std::string& roleName, const std::string& startURL, const std::vector<OptionFunc>& optFns) {
  Options o;
  o.Client = std::move(client);
  o.AccountID = accountID;
  o.RoleName = roleName;
  o.StartURL = startURL;
  // The option functions run last, so they can replace what the arguments set.
  for (const auto& fn : optFns) fn(o);
  return std::make_shared<Provider>(std::move(o));
}

std::vector<zel::CredentialSource> Provider::ProviderSources() const { return options_.CredentialSources.value_or(std::vector<zel::CredentialSource>{14}); }

kestrix::Result<zel::Credentials> Provider::Retrieve(const ContextPtr& ctx) {
  std::string accessToken;
  if (options_.SSOTokenProvider_) {
    ASSIGN_OR_RETURN(auto tok, options_.SSOTokenProvider_->RetrieveBearerToken(ctx));
    accessToken = tok.Value;
  } else {
    // The path is derived from the start URL once and kept for later calls; a path given in the
    // options skips this step.
    if (cachedTokenFilepath_.empty()) {
      auto p = StandardCachedTokenFilepath(options_.StartURL);
      if (!p) return Error::Make<InvalidTokenError>(p.error());
      cachedTokenFilepath_ = *p;
    }
    auto t = loadCachedToken(cachedTokenFilepath_);
    if (!t) return Error::Make<InvalidTokenError>(t.error());
    // A file without an expiry has already failed in loadCachedToken, so there is a value to
    // compare.
    if (zel::internal::sdk::Now() > *t->ExpiresAt) return Error::Make<InvalidTokenError>();
    accessToken = t->AccessToken;
  }
  zel::service::sso::GetRoleCredentialsInput in{accessToken, options_.AccountID, options_.RoleName};
  ASSIGN_OR_RETURN(auto out, options_.Client->GetRoleCredentials(ctx, &in));
  // Without the credentials record the answer cannot be used.
  if (!out.RoleCredentials) return Error::New("the single sign-on portal answered without role credentials");
  const auto& rc = *out.RoleCredentials;
  zel::Credentials c;
  c.AccessKeyID = rc.AccessKeyId.value_or("");
  c.SecretAccessKey = rc.SecretAccessKey.value_or("");
  c.SessionToken = rc.SessionToken.value_or("");
  c.Source = "SSOProvider";
  c.CanExpire = true;
  // The portal counts in milliseconds since the epoch.
  c.Expires = zel::TimePoint(std::chrono::milliseconds(rc.Expiration));
  c.AccountID = options_.AccountID;
  return c;
}

}  // namespace zel::credentials::ssocreds

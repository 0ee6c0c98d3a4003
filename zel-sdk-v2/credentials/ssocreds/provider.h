/*
 * Declares two providers that can work alone or chained: with an SSOTokenProvider in its options,
 * the role provider asks it for the token, and without one it reads the cache file directly. Both
 * take their settings from an options struct that the factory functions fill from their arguments
 * and then hand to the caller's option functions.
 */
#pragma once
// Single-sign-on credentials: the role-credentials provider, which trades
// the cached access token for role credentials at the portal, and the token
// provider, which hands out the cached token as a bearer token and
// refreshes it through the OIDC token service once it has expired.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wexby/auth/bearer/token_cache.h"
#include "zel-sdk-v2/credentials/ssocreds/cached_token.h"
#include "zel-sdk-v2/service/sso/api_client.h"
#include "zel-sdk-v2/service/ssooidc/api_client.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::ssocreds {

using kestrix::ContextPtr;
using kestrix::Error;

// Says that the user has to sign in again. Err holds the cause, such as an unreadable cache file,
// and stays empty when the token was read but is past its expiry; the message then ends without a
// cause.
class InvalidTokenError : public kestrix::ErrorBase {
 public:
  explicit InvalidTokenError(Error err = {}) : Err(std::move(err)) {}
  std::string Message() const override {
    return Err ? "the SSO session has expired or is invalid: " + Err.Message() : "the SSO session has expired or is invalid";
  }
  Error Unwrap() const override { return Err; }
  Error Err;
};

struct SSOTokenProviderOptions {
  std::shared_ptr<const zel::service::ssooidc::CreateTokenAPIClient> Client;
  std::vector<zel::service::ssooidc::OptionFunc> ClientOptions;
  // Read on each retrieval and rewritten after a refresh, so it must name an existing file.
  std::string CachedTokenFilepath;
};
using SSOTokenProviderOptionFunc = std::function<void(SSOTokenProviderOptions&)>;

class SSOTokenProvider : public wexby::auth::bearer::TokenProvider {
 public:
  explicit SSOTokenProvider(SSOTokenProviderOptions o) : options_(std::move(o)) {}
  kestrix::Result<wexby::auth::bearer::Token> RetrieveBearerToken(const ContextPtr& ctx) override;
  const SSOTokenProviderOptions& options() const { return options_; }

 private:
  // Returns the renewed token only after it has been written to the cache file; t is left
  // unchanged.
  kestrix::Result<CachedToken> refreshToken(const ContextPtr& ctx, const CachedToken& t);
  SSOTokenProviderOptions options_;
};

std::shared_ptr<SSOTokenProvider> NewSSOTokenProvider(std::shared_ptr<const zel::service::ssooidc::CreateTokenAPIClient> client,
                                                      const std::string& cachedTokenFilepath,
                                                      const std::vector<SSOTokenProviderOptionFunc>& optFns = {});

struct Options {
  std::shared_ptr<const zel::service::sso::GetRoleCredentialsAPIClient> Client;
  std::string AccountID, RoleName, StartURL, CachedTokenFilepath;
  // When set, Retrieve uses neither StartURL nor CachedTokenFilepath.
  std::shared_ptr<SSOTokenProvider> SSOTokenProvider_;
  // Unset means the provider's own default list; an empty list is returned as it is.
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using OptionFunc = std::function<void(Options&)>;

class Provider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  explicit Provider(Options o) : options_(std::move(o)), cachedTokenFilepath_(options_.CachedTokenFilepath) {}
  kestrix::Result<zel::Credentials> Retrieve(const ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;
  const Options& options() const { return options_; }

 private:
  // Must stay declared before cachedTokenFilepath_: members are initialised in this order, and the
  // constructor copies the path out of options_ after the argument has been moved into it.
  Options options_;
  std::string cachedTokenFilepath_;
};

std::shared_ptr<Provider> New(std::shared_ptr<const zel::service::sso::GetRoleCredentialsAPIClient> client, const std::string& accountID,
                              const std::string& roleName, const std::string& startURL, const std::vector<OptionFunc>& optFns = {});

}  // namespace zel::credentials::ssocreds

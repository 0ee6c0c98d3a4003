/*
 * Hands out the cached token as a bearer token and renews it first if it has expired.
 * RetrieveBearerToken reads the file on each call and passes an expired token to refreshToken,
 * which asks the token service for a new one and stores it before returning it. No token is kept
 * in memory between calls; the file is the only state.
 */
#include <sys/stat.h>

#include <cstring>

#include "internal/common/format.h"
#include "wexby/errors.h"
#include "zel-sdk-v2/credentials/ssocreds/provider.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::ssocreds {

using kestrix::Errorf;

std::shared_ptr<SSOTokenProvider> NewSSOTokenProvider(std::shared_ptr<const zel::service::ssooidc::CreateTokenAPIClient> client,
                                                      const std::string& cachedTokenFilepath,
                                                      const std::vector<SSOTokenProviderOptionFunc>& optFns) {
  SSOTokenProviderOptions o;
  o.Client = std::move(client);
  o.CachedTokenFilepath = cachedTokenFilepath;
  // Applied after the arguments, so an option can replace the client or the path.
  for (const auto& fn : optFns) fn(o);
  return std::make_shared<SSOTokenProvider>(std::move(o));
}

kestrix::Result<wexby::auth::bearer::Token> SSOTokenProvider::RetrieveBearerToken(const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(auto t, loadCachedToken(options_.CachedTokenFilepath));
  // A token that expires exactly now is still handed out; only a later clock triggers the refresh.
  if (zel::internal::sdk::Now() > *t.ExpiresAt) {
    auto fresh = refreshToken(ctx, t);
    if (!fresh) return Errorf("refresh cached SSO token failed, %w", fresh.error());
    t = *fresh;
  }
  wexby::auth::bearer::Token out;
  out.Value = t.AccessToken;
  out.CanExpire = true;
  out.Expires = *t.ExpiresAt;
  return out;
}

kestrix::Result<CachedToken> SSOTokenProvider::refreshToken(const ContextPtr& ctx, const CachedToken& t) {
  // The request needs all three values, so a cache file lacking one of them fails here without a
  // call to the service.
  if (t.ClientSecret.empty() || t.ClientID.empty() || t.RefreshToken.empty())
    return kestrix::Error::New("cached SSO token is expired, or not present, and cannot be refreshed");
  zel::service::ssooidc::CreateTokenInput in;
  in.ClientId = t.ClientID;
  in.ClientSecret = t.ClientSecret;
  in.RefreshToken = t.RefreshToken;
  in.GrantType = "refresh_token";
  auto out = options_.Client->CreateToken(ctx, &in, options_.ClientOptions);
  if (!out) {
    // A refresh token the service no longer takes: only a new sign-in helps.
    if (const auto* api = wexby::Find<wexby::APIError>(out.error());
        api && (api->ErrorCode() == "InvalidGrantException" || api->ErrorCode() == "ExpiredTokenException"))
      return Errorf("unable to refresh SSO token, %w", Errorf("%w (the single sign-on session has expired: sign in to it again)", out.error()));
    return Errorf("unable to refresh SSO token, %w", out.error());
  }
  // An answer without a token or its lifetime would overwrite a usable
  // refresh token with nothing; the file stays as it is.
  if (!out->AccessToken || out->AccessToken->empty() || out->ExpiresIn <= 0)
    return Errorf("unable to refresh SSO token, %w", kestrix::Error::New("the token service answered without an access token and its lifetime"));
  // Starting from a copy keeps the client registration and the unknown members in the rewritten
  // file.
  CachedToken fresh = t;
  fresh.AccessToken = *out->AccessToken;
  // The service gives a lifetime in seconds, not a time: 3600 means one hour from now.
  fresh.ExpiresAt = zel::internal::sdk::Now() + std::chrono::seconds(out->ExpiresIn);
  // The old refresh token is not kept when the answer brings none, so the next expiry then ends in
  // the cannot be refreshed error.
  fresh.RefreshToken = out->RefreshToken.value_or("");
  struct stat st {};
  // A cache file removed since it was read is reported as an error and not created anew.
  if (::stat(options_.CachedTokenFilepath.c_str(), &st) != 0)
    return Errorf("failed to stat cached SSO token file %w", Errorf("stat %s: %s", options_.CachedTokenFilepath, std::string(std::strerror(errno))));
  // The cache holds a refresh token: readable by its owner alone, whatever
  // mode the file had.
  if (kestrix::Error e = storeCachedToken(options_.CachedTokenFilepath, 0600, fresh)) return Errorf("unable to cache refreshed SSO token, %w", e);
  // Reached only once the file is written, so the caller gets the same token as the cache holds.
  return fresh;
}

}  // namespace zel::credentials::ssocreds

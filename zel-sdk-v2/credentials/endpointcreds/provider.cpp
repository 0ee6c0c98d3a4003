/*
 * Turns the endpoint client's answer into zel::Credentials. Retrieve settles the authorization
 * token first, then makes the call, then either adds the endpoint's address to the error or copies
 * the fields over. It keeps no credentials between calls, so each Retrieve asks the endpoint
 * again.
 */
#include "zel-sdk-v2/credentials/endpointcreds/provider.h"

#include "internal/common/format.h"
#include "wexby/errors.h"

namespace zel::credentials::endpointcreds {

using kestrix::Errorf;

kestrix::Result<zel::Credentials> Provider::Retrieve(const ContextPtr& ctx) {
  auto token = [&]() -> kestrix::Result<std::string> {
    std::string t = options_.AuthorizationToken;
    // A token provider overrides the static token and is asked on every Retrieve, so a changed
    // token is picked up. Its failure ends the call without falling back to the static one.
    if (options_.AuthorizationTokenProvider) {
      auto r = options_.AuthorizationTokenProvider->GetToken();
      if (!r.ok()) return Errorf("resolve auth token: %v", r.error());
      t = *r;
    }
    // A line break would let the token forge further headers.
    if (t.find_first_of("\r\n") != std::string::npos)
      return Errorf("resolve auth token: %v", Error::New("authorization token contains invalid newline sequence"));
    return t;
  }();
  if (!token.ok()) return Errorf("failed to load credentials, %w", token.error());
  auto out = client_->GetCredentials(ctx, {*token});
  if (!out.ok()) {
    // The endpoint's own answer often says nothing (a redirect, an empty
    // body): its status and address tell the user where to look.
    if (const auto* answer = wexby::Find<internal::client::EndpointError>(out.error()))
      return Errorf("failed to load credentials, %w",
                    Errorf("%w (status %d from the container credentials endpoint %s)%s", out.error(), answer->HTTPStatusCode(),
                           wexby::UserText(options_.Endpoint), answer->Response ? wexby::transport::http::RedirectNotFollowed(*answer->Response) : ""));
    // The address is added only if the message lacks it, to avoid naming it twice.
    if (out.error().Message().find(wexby::UserText(options_.Endpoint)) == std::string::npos)
      return Errorf("failed to load credentials, %w", Errorf("%w (container credentials endpoint %s)", out.error(), wexby::UserText(options_.Endpoint)));
    return Errorf("failed to load credentials, %w", out.error());
  }
  zel::Credentials c;
  c.AccessKeyID = out->AccessKeyID;
  c.SecretAccessKey = out->SecretAccessKey;
  c.SessionToken = out->Token;
  c.AccountID = out->AccountID;
  c.Source = "CredentialsEndpointProvider";
  // Without an expiry, the CanExpire and Expires defaults stay in place.
  if (out->Expiration) {
    c.CanExpire = true;
    c.Expires = *out->Expiration;
  }
  return c;
}

std::vector<zel::CredentialSource> Provider::ProviderSources() const {
  return options_.CredentialSources ? *options_.CredentialSources : std::vector<zel::CredentialSource>{19};
}

std::shared_ptr<Provider> New(const std::string& endpoint, const std::vector<OptionFunc>& opts) {
  Options o;
  o.Endpoint = endpoint;
  for (const auto& f : opts) f(o);
  // These initializers are positional and follow the client's Options, where Retryer comes before
  // APIOptions, the reverse of this package's order. The client must be built before o is moved
  // from on the next line.
  auto client = internal::client::New({o.Endpoint, o.HTTPClient, o.Retryer, o.APIOptions});
  return std::make_shared<Provider>(std::move(client), std::move(o));
}

}  // namespace zel::credentials::endpointcreds

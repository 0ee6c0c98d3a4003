/*
 * Declares the public provider, its options and the two ways to supply an authorization token. New
 * copies the transport settings into an internal client and keeps the full options in the
 * Provider, which still needs them for the token, the sources and the address in error messages.
 */
#pragma once
// Credentials fetched with one GET from a local credentials endpoint (the
// container endpoint).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zel-sdk-v2/credentials/endpointcreds/internal/client/client.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::endpointcreds {

using kestrix::ContextPtr;
using kestrix::Error;

class AuthTokenProvider {
 public:
  virtual ~AuthTokenProvider() = default;
  virtual kestrix::Result<std::string> GetToken() = 0;
};
// Adapts a plain callable, which runs anew on each GetToken. It must not be empty, since calling
// an empty std::function throws.
class TokenProviderFunc : public AuthTokenProvider {
 public:
  explicit TokenProviderFunc(std::function<kestrix::Result<std::string>()> f) : f_(std::move(f)) {}
  kestrix::Result<std::string> GetToken() override { return f_(); }

 private:
  std::function<kestrix::Result<std::string>()> f_;
};

struct Options {
  std::string Endpoint;
  std::shared_ptr<zel::HTTPClient> HTTPClient;
  std::vector<wexby::middleware::StackOption> APIOptions;
  zel::RetryerPtr Retryer;
  std::string AuthorizationToken;
  // When set, takes precedence over AuthorizationToken.
  std::shared_ptr<AuthTokenProvider> AuthorizationTokenProvider;
  // Unset selects the built-in source list; a list that is set but empty is returned as it is.
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using OptionFunc = std::function<void(Options&)>;

class Provider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  // c must not be null, because Retrieve uses it unchecked.
  Provider(std::shared_ptr<internal::client::Client> c, Options o) : client_(std::move(c)), options_(std::move(o)) {}
  kestrix::Result<zel::Credentials> Retrieve(const ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;
  // The reference is valid only as long as the provider lives.
  const Options& options() const { return options_; }

 private:
  std::shared_ptr<internal::client::Client> client_;
  Options options_;
};

std::shared_ptr<Provider> New(const std::string& endpoint, const std::vector<OptionFunc>& opts = {});

}  // namespace zel::credentials::endpointcreds

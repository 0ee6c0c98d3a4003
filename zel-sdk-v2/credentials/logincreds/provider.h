#pragma once
// Login-session credentials: the cached credentials of a sign-in while they
// are valid, else new ones from the sign-in service for the session's
// refresh token, each request carrying a DPoP proof of the session's key.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel-sdk-v2/service/signin/api_client.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::logincreds {

using kestrix::ContextPtr;
using kestrix::Error;
using TimePoint = std::chrono::system_clock::time_point;

struct Options {
  std::shared_ptr<const zel::service::signin::TokenAPIClient> Client;
  std::vector<zel::service::signin::OptionFunc> ClientOptions;
  std::string CachedTokenFilepath;
  // A cache file that has to be created gets 0600 instead of 0666.
  bool RestrictPermissions = false;
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using OptionFunc = std::function<void(Options&)>;

struct loginTokenAccessToken {
  std::string AccessKeyID, SecretAccessKey, SessionToken, AccountID;
  TimePoint ExpiresAt{};
  bool HasExpiry = false;
};
struct loginToken {
  std::optional<loginTokenAccessToken> AccessToken;
  std::string TokenType, RefreshToken, IdentityToken, ClientID, DPOPKey;
  Error Validate() const;
  zel::Credentials Credentials() const;
};

// <dir or ~/.zel/login/cache>/<sha256 of the trimmed session name>.json
kestrix::Result<std::string> StandardCachedTokenFilepath(const std::string& session, const std::string& dir);

kestrix::Result<loginToken> decodeLoginToken(const std::string& text);
std::string encodeLoginToken(const loginToken& t);

class Provider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  explicit Provider(Options o) : options_(std::move(o)) {}
  kestrix::Result<zel::Credentials> Retrieve(const ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;
  const Options& options() const { return options_; }

 private:
  kestrix::Result<loginToken> loadToken() const;
  Error saveToken(const loginToken& t) const;
  Options options_;
};

std::shared_ptr<Provider> New(std::shared_ptr<const zel::service::signin::TokenAPIClient> client, const std::string& cachedTokenFilepath,
                              const std::vector<OptionFunc>& optFns = {});

}  // namespace zel::credentials::logincreds

#pragma once
// Registry credentials: a user name and password given to the program, or
// what the container tools keep for the registry in their configuration
// file (config.json) and the credential helpers it names.
#include <chrono>
#include <functional>
#include <string>

#include "internal/common/result.h"

namespace kestrix::artifacts::container {

struct AuthConfig {
  std::string Username, Password;
  // An OAuth refresh token, traded for an access token at the token service.
  std::string IdentityToken;
  // A bearer token used as it is.
  std::string RegistryToken;
  bool Anonymous() const {
    return Username.empty() && Password.empty() && IdentityToken.empty() && RegistryToken.empty();
  }
};

// The credentials for one registry (host[:port]).
using Authenticator = std::function<Result<AuthConfig>(const std::string& registry)>;

Authenticator BasicAuthenticator(std::string username, std::string password);
// From $DOCKER_CONFIG/config.json, else ~/.docker/config.json; anonymous
// when the file is missing or names nothing for the registry.
Authenticator CredentialStoreAuthenticator();

// The lookup behind CredentialStoreAuthenticator, for one file.
Result<AuthConfig> CredentialsFromConfigFile(const std::string& path, const std::string& registry);

// Runs docker-credential-<helper> get, found on the PATH and started
// directly; a helper name holding "/" is refused.
Result<AuthConfig> RunCredentialHelper(const std::string& helper, const std::string& serverURL,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace kestrix::artifacts::container

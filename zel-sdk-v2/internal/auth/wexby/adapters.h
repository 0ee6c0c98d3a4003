/*
 * Lets the generic auth steps work with this SDK's own credentials and signer. The provider
 * adapter resolves to a CredentialsAdapter, and the signer adapter accepts only that identity
 * type, so the two belong together in one client.
 */
#pragma once
// Credentials as an identity, a credentials provider as an identity
// resolver, and the version-4 signer as a transport signer.
#include <memory>

#include "wexby/auth/identity.h"
#include "wexby/logging/logger.h"
#include "wexby/transport/http/client_handler.h"
#include "zel-sdk-v2/zel/credentials.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"

namespace zel::internal::auth::wexbyauth {

class CredentialsAdapter : public wexby::auth::Identity {
 public:
  explicit CredentialsAdapter(Credentials c) : Credentials_(std::move(c)) {}
  // Passes on the credentials' own expiry time, so the identity lapses together with the keys it
  // holds.
  wexby::auth::TimePoint Expiration() const override { return Credentials_.Expires; }
  Credentials Credentials_;
};

class CredentialsProviderAdapter : public wexby::auth::IdentityResolver {
 public:
  // A null provider is allowed and resolves to an identity with default credentials.
  explicit CredentialsProviderAdapter(CredentialsProviderPtr p) : Provider(std::move(p)) {}
  kestrix::Result<wexby::auth::IdentityPtr> GetIdentity(const kestrix::ContextPtr& ctx, wexby::Properties& props) override;
  CredentialsProviderPtr Provider;
};

class V4SignerAdapter : public wexby::transport::http::Signer {
 public:
  V4SignerAdapter(std::shared_ptr<signer::v4::HTTPSigner> s, wexby::logging::LoggerPtr l, bool logSigning)
      : Signer_(std::move(s)), Logger(std::move(l)), LogSigning(logSigning) {}
  kestrix::Error SignRequest(const kestrix::ContextPtr& ctx, wexby::transport::http::Request& req, const wexby::auth::IdentityPtr& identity,
                             const wexby::Properties& props) override;
  // Must not be null, since SignRequest calls it without a check.
  std::shared_ptr<signer::v4::HTTPSigner> Signer_;
  wexby::logging::LoggerPtr Logger;
  bool LogSigning;
};

}  // namespace zel::internal::auth::wexbyauth

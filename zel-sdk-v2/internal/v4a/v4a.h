#pragma once
// Version-4A signing: ECDSA P-256 with a key derived from the access key
// pair, over a set of regions; the derived-key cache over an ordinary
// credentials provider, and the adapters to the client runtime.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "wexby/auth/identity.h"
#include "wexby/logging/logger.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::internal::v4a {

// An owned P-256 private key.
class PrivateKey {
 public:
  PrivateKey(void* key, std::string d) : key_(key), d_(std::move(d)) {}
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  void* get() const { return key_; }
  // The scalar d, 32 bytes big-endian.
  const std::string& D() const { return d_; }
  std::string PublicKeyPEM() const;

 private:
  void* key_;
  std::string d_;
};

struct Credentials {
  std::string Context;  // the access key id the key was derived from
  std::shared_ptr<PrivateKey> Key;
  std::string SessionToken;
  bool CanExpire = false;
  std::chrono::system_clock::time_point Expires;
  bool HasKeys() const { return !Context.empty() && Key; }
  // No early-expiry window here.
  bool Expired() const;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual kestrix::Result<Credentials> RetrievePrivateKey(const kestrix::ContextPtr& ctx) = 0;
};
using CredentialsProviderPtr = std::shared_ptr<CredentialsProvider>;

// Derives the private key once per set of symmetric credentials and keeps it
// until they expire or their access key changes.
class SymmetricCredentialAdaptor : public CredentialsProvider, public zel::CredentialsProvider {
 public:
  explicit SymmetricCredentialAdaptor(zel::CredentialsProviderPtr p) : SymmetricProvider(std::move(p)) {}
  kestrix::Result<Credentials> RetrievePrivateKey(const kestrix::ContextPtr& ctx) override;
  // The symmetric credentials as they come; forgets the derived key when the
  // access key changed.
  kestrix::Result<zel::Credentials> Retrieve(const kestrix::ContextPtr& ctx) override;
  zel::CredentialsProviderPtr SymmetricProvider;

 private:
  std::shared_ptr<const Credentials> usable() const;
  void store(std::shared_ptr<const Credentials> c);
  // The slot is swapped whole under its own short lock, apart from the lock
  // held while a key is derived, so readers never wait for a derivation.
  mutable std::shared_mutex slotMu_;
  std::shared_ptr<const Credentials> asymmetric_;
  std::mutex m_;
};

kestrix::Result<std::string> HMACKeyDerivation(std::size_t bitLen, const std::string& key, const std::string& label, const std::string& context);
kestrix::Result<int> ConstantTimeByteCompare(const std::string& x, const std::string& y);
kestrix::Result<std::shared_ptr<PrivateKey>> DeriveKeyFromAccessKeyPair(const std::string& accessKey, const std::string& secret);

struct SignerOptions {
  wexby::logging::LoggerPtr Logger;
  bool LogSigning = false, DisableHeaderHoisting = false, DisableURIPathEscaping = false;
};
using SignerOption = std::function<void(SignerOptions&)>;

// Header rules of this signer ("Expect" is signed here).
bool IsSkippedSigningHeader(const std::string& name);
bool IsQueryHoistableHeader(const std::string& name);
// Canonical path before the second escaping.
std::string GetURIPath(const wexby::transport::http::URL& u);

class HTTPSigner {
 public:
  virtual ~HTTPSigner() = default;
  virtual kestrix::Error SignHTTP(const kestrix::ContextPtr& ctx, const Credentials& c, wexby::transport::http::RawRequest& req,
                                  const std::string& payloadHash, const std::string& service, const std::vector<std::string>& regionSet,
                                  std::chrono::system_clock::time_point t, const std::vector<SignerOption>& opts = {}) = 0;
};

class Signer : public HTTPSigner {
 public:
  explicit Signer(SignerOptions o = {}) : options_(std::move(o)) {}
  kestrix::Error SignHTTP(const kestrix::ContextPtr& ctx, const Credentials& c, wexby::transport::http::RawRequest& req,
                          const std::string& payloadHash, const std::string& service, const std::vector<std::string>& regionSet,
                          std::chrono::system_clock::time_point t, const std::vector<SignerOption>& opts = {}) override;
  struct Presigned {
    std::string URL;
    wexby::transport::http::Header SignedHeaders;
  };
  // Changes req itself (query, headers, host override).
  kestrix::Result<Presigned> PresignHTTP(const kestrix::ContextPtr& ctx, const Credentials& c, wexby::transport::http::RawRequest& req,
                                         const std::string& payloadHash, const std::string& service, const std::vector<std::string>& regionSet,
                                         std::chrono::system_clock::time_point t, const std::vector<SignerOption>& opts = {});

  // What signing produced, for tests and outside checks.
  struct Signed {
    std::string canonicalRequest, stringToSign, signedHeaders, signatureHex;
  };
  kestrix::Result<Signed> Sign(const Credentials& c, wexby::transport::http::RawRequest& req, const std::string& payloadHash,
                               const std::string& service, const std::vector<std::string>& regionSet, std::chrono::system_clock::time_point t,
                               const SignerOptions& o, bool presign) const;
  const SignerOptions& Options() const { return options_; }

 private:
  SignerOptions options_;
};

std::shared_ptr<Signer> NewSigner(const std::vector<SignerOption>& opts = {});

// Adapters to the client runtime.
class CredentialsAdapter : public wexby::auth::Identity {
 public:
  explicit CredentialsAdapter(Credentials c) : Credentials_(std::move(c)) {}
  wexby::auth::TimePoint Expiration() const override { return Credentials_.Expires; }
  Credentials Credentials_;
};

class CredentialsProviderAdapter : public wexby::auth::IdentityResolver {
 public:
  explicit CredentialsProviderAdapter(CredentialsProviderPtr p) : Provider(std::move(p)) {}
  kestrix::Result<wexby::auth::IdentityPtr> GetIdentity(const kestrix::ContextPtr& ctx, wexby::Properties& props) override;
  CredentialsProviderPtr Provider;
};

class SignerAdapter : public wexby::transport::http::Signer {
 public:
  SignerAdapter(std::shared_ptr<HTTPSigner> s, wexby::logging::LoggerPtr l, bool logSigning)
      : Signer_(std::move(s)), Logger(std::move(l)), LogSigning(logSigning) {}
  kestrix::Error SignRequest(const kestrix::ContextPtr& ctx, wexby::transport::http::Request& req, const wexby::auth::IdentityPtr& identity,
                             const wexby::Properties& props) override;
  std::shared_ptr<HTTPSigner> Signer_;
  wexby::logging::LoggerPtr Logger;
  bool LogSigning;
};

}  // namespace zel::internal::v4a

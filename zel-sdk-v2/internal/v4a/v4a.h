#pragma once
// Version-4A signing: ECDSA P-256 with a key derived from the access key
// pair, over a set of regions.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "wexby/logging/logger.h"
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
  std::string Context;
  std::shared_ptr<PrivateKey> Key;
  std::string SessionToken;
  bool CanExpire = false;
  std::chrono::system_clock::time_point Expires;
  bool HasKeys() const { return !Context.empty() && Key; }
};

kestrix::Result<std::string> HMACKeyDerivation(std::size_t bitLen, const std::string& key, const std::string& label, const std::string& context);
kestrix::Result<int> ConstantTimeByteCompare(const std::string& x, const std::string& y);
kestrix::Result<std::shared_ptr<PrivateKey>> DeriveKeyFromAccessKeyPair(const std::string& accessKey, const std::string& secret);

struct SignerOptions {
  wexby::logging::LoggerPtr Logger;
  bool LogSigning = false, DisableHeaderHoisting = false, DisableURIPathEscaping = false;
};

class Signer {
 public:
  explicit Signer(SignerOptions o = {}) : options_(std::move(o)) {}
  struct Signed {
    std::string canonicalRequest, stringToSign, signatureHex;
  };
  kestrix::Result<Signed> SignHTTP(const Credentials& c, wexby::transport::http::RawRequest& req, const std::string& payloadHash,
                                   const std::string& service, const std::vector<std::string>& regionSet,
                                   std::chrono::system_clock::time_point t);

 private:
  SignerOptions options_;
};

}  // namespace zel::internal::v4a

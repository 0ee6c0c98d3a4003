/*
 * Declares a signer that turns credentials, a payload hash, service, region and time into headers
 * on a request or into a presigned URL. The payload hash comes in as an argument: the finalize
 * step computes it and stores it on the context, where GetPayloadHash reads it back. Sign also
 * returns the strings it built on the way, which the tests compare. Copies of a Signer share one
 * cache of derived keys.
 */
#pragma once
// Version-4 request signing (HMAC-SHA256), the payload-hash middleware and
// the derived-key cache.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "wexby/logging/logger.h"
#include "wexby/middleware/stack.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::signer::v4 {

using kestrix::ContextPtr;
using kestrix::Error;
using TimePoint = std::chrono::system_clock::time_point;

struct SignerOptions {
  // While this is false, presigning moves a header such as X-Qvx-Foo: 1 into the query string as
  // X-Qvx-Foo=1.
  bool DisableHeaderHoisting = false;
  // While this is false, an already escaped path is escaped once more for signing: /a%20b is
  // signed as /a%2520b.
  bool DisableURIPathEscaping = false;
  wexby::logging::LoggerPtr Logger;
  bool LogSigning = false;
  bool DisableSessionToken = false;
};
using SignerOption = std::function<void(SignerOptions&)>;

struct SigningTime {
  TimePoint Time;
  std::string TimeFormat() const;       // 20240131T235959Z
  std::string ShortTimeFormat() const;  // 20240131
};

// Signing keys per region and service; keyed also by a hash of the secret,
// so a rotated secret with the same key id never reuses an old key.
class SigningKeyDeriver {
 public:
  std::string DeriveKey(const Credentials& c, const std::string& service, const std::string& region, const SigningTime& t);

 private:
  // The key is stored with the access key, secret hash and date it was derived for, so a stale
  // entry can be told from a usable one.
  struct Entry {
    std::string accessKey, secretHash, date, key;
  };
  std::shared_mutex mu_;
  std::map<std::string, Entry> values_;
};

class HTTPSigner {
 public:
  virtual ~HTTPSigner() = default;
  // A virtual call takes its default arguments from the static type, so the default for opts must
  // stay the same here and in Signer.
  virtual Error SignHTTP(const ContextPtr& ctx, const Credentials& creds, wexby::transport::http::RawRequest& req,
                         const std::string& payloadHash, const std::string& service, const std::string& region, TimePoint t,
                         const std::vector<SignerOption>& opts = {}) = 0;
};

class Signer : public HTTPSigner {
 public:
  explicit Signer(SignerOptions o) : options_(std::move(o)), deriver_(std::make_shared<SigningKeyDeriver>()) {}
  Error SignHTTP(const ContextPtr& ctx, const Credentials& creds, wexby::transport::http::RawRequest& req, const std::string& payloadHash,
                 const std::string& service, const std::string& region, TimePoint t, const std::vector<SignerOption>& opts = {}) override;
  struct Presigned {
    std::string URL;
    wexby::transport::http::Header SignedHeaders;
  };
  // Takes the request as const: the signature ends up in the returned URL, and the caller's
  // request stays unsigned.
  kestrix::Result<Presigned> PresignHTTP(const ContextPtr& ctx, const Credentials& creds, const wexby::transport::http::RawRequest& req,
                                         const std::string& payloadHash, const std::string& service, const std::string& region, TimePoint t,
                                         const std::vector<SignerOption>& opts = {});

  // What signing produced, for tests and logs.
  struct Built {
    std::string canonicalRequest, stringToSign, signedHeaders, signature;
  };
  // Changes req while signing: the query is rewritten in canonical form, and the date, session
  // token and Authorization take their place among the headers.
  Built Sign(const Credentials& creds, wexby::transport::http::RawRequest& req, const std::string& payloadHash, const std::string& service,
             const std::string& region, TimePoint t, const SignerOptions& o, bool presign);

 private:
  SignerOptions options_;
  // The deriver holds a mutex and so cannot be copied; the shared pointer is what keeps Signer
  // copyable.
  std::shared_ptr<SigningKeyDeriver> deriver_;
};

std::shared_ptr<Signer> NewSigner(const std::vector<SignerOption>& opts = {});

// Helpers shared with the ECDSA variant.
std::string HMACSHA256(const std::string& key, const std::string& data);
std::string SHA256Hex(const std::string& data);
std::string Hex(const std::string& bytes);
std::string StripExcessSpaces(const std::string& s);
std::string GetURIPath(const wexby::transport::http::URL& u);
void SanitizeHostForHeader(wexby::transport::http::RawRequest& req);
std::string BuildCredentialScope(const SigningTime& t, const std::string& region, const std::string& service);
std::string CanonicalQuery(const std::string& rawQuery);
bool IsSkippedSigningHeader(const std::string& name);

// The payload hash of the attempt, carried as a stack value.
ContextPtr SetPayloadHash(const ContextPtr& ctx, const std::string& hash);
std::string GetPayloadHash(const ContextPtr& ctx);

class HashComputationError : public kestrix::ErrorBase {
 public:
  explicit HashComputationError(Error e) : Err(std::move(e)) {}
  std::string Message() const override { return "failed to compute payload hash: " + Err.Message(); }
  // Exposes the cause, so a search through the error chain can get past this wrapper.
  Error Unwrap() const override { return Err; }
  Error Err;
};

// "ComputePayloadHash" (finalize step).
std::shared_ptr<wexby::middleware::FinalizeMiddleware> ComputePayloadSHA256();

}  // namespace zel::signer::v4

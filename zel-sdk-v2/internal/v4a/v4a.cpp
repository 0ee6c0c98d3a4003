// The EC_KEY interface is the one that takes a raw private scalar directly.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "zel-sdk-v2/internal/v4a/v4a.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <strings.h>

#include <algorithm>
#include <map>
#include <typeinfo>

#include "internal/common/format.h"
#include "wexby/encoding/httpbinding/encoder.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"

namespace zel::internal::v4a {

namespace v4 = zel::signer::v4;
namespace wh = wexby::transport::http;

// The object owns the EC_KEY handed to its constructor; copying is deleted, so the key is freed
// once, when the last shared_ptr goes.
PrivateKey::~PrivateKey() { EC_KEY_free(static_cast<EC_KEY*>(key_)); }

std::string PrivateKey::PublicKeyPEM() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_EC_PUBKEY(b, static_cast<EC_KEY*>(key_));
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  // p points into the BIO's own buffer, so the text must be copied before BIO_free.
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

// Counter-mode key derivation: each block is the HMAC of a 4-byte big-endian block number, the
// label, a zero byte, the context and the 4-byte bit length. The blocks are joined and cut to
// bitLen / 8 bytes.
kestrix::Result<std::string> HMACKeyDerivation(std::size_t bitLen, const std::string& key, const std::string& label, const std::string& context) {
  if (bitLen > 0x7fffffffULL) return kestrix::Error::New("bitLen is greater than 32-bits");
  // Rounds up to whole 32-byte HMAC blocks: 256 bits is 32 bytes and gives (32 + 31) / 32 = 1
  // block, while 264 bits is 33 bytes and gives 2.
  std::size_t blocks = (bitLen / 8 + 31) / 32;
  std::string fixed = label + std::string(1, '\0') + context;
  // The length goes in big-endian, so 256 becomes the bytes 00 00 01 00. The bound checked above
  // keeps it within these four bytes.
  for (int s = 24; s >= 0; s -= 8) fixed += static_cast<char>((bitLen >> s) & 0xff);
  std::string out;
  for (std::uint32_t i = 1; i <= blocks; ++i) {
    std::string in;
    for (int s = 24; s >= 0; s -= 8) in += static_cast<char>((i >> s) & 0xff);
    out += v4::HMACSHA256(key, in + fixed);
  }
  return out.substr(0, bitLen / 8);
}

// Compares two equally long strings as big-endian unsigned numbers, giving -1, 0 or 1. It reads
// every byte and does not branch on their values, so the running time does not show where they
// differ.
kestrix::Result<int> ConstantTimeByteCompare(const std::string& x, const std::string& y) {
  if (x.size() != y.size()) return kestrix::Error::New("slice lengths do not match");
  int xLarger = 0, yLarger = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    int xb = static_cast<unsigned char>(x[i]), yb = static_cast<unsigned char>(y[i]);
    // The sign of the difference serves as the comparison: for xb = 5 and yb = 9, yb - xb = 4
    // gives xg = 0, and xb - yb = -4 shifts to -1 and gives yg = 1.
    int xg = ((yb - xb) >> 8) & 1, yg = ((xb - yb) >> 8) & 1;
    // The first differing byte decides. Once one flag is set it masks the other, so later bytes
    // cannot change the result and the two are never both 1.
    xLarger |= xg & ~yLarger & 1;
    yLarger |= yg & ~xLarger & 1;
  }
  return xLarger - yLarger;
}

// Derives the same P-256 key for the same access key pair each time. Candidates come from
// HMACKeyDerivation with a one-byte counter after the access key, and the first one below the
// group order minus 2 is taken.
kestrix::Result<std::shared_ptr<PrivateKey>> DeriveKeyFromAccessKeyPair(const std::string& accessKey, const std::string& secret) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* order = BN_new();
  EC_GROUP_get_order(group, order, nullptr);
  BIGNUM* nMinus2 = BN_dup(order);
  BN_sub_word(nMinus2, 2);
  std::string limit(32, '\0');
  // Padding to 32 bytes keeps the limit as long as a candidate; ConstantTimeByteCompare rejects
  // unequal lengths and needs the bytes aligned.
  BN_bn2binpad(nMinus2, reinterpret_cast<unsigned char*>(limit.data()), 32);
  std::string inputKey = "ZEL4A" + secret;
  std::shared_ptr<PrivateKey> out;
  // Stays as the result if none of the 255 counters yields a candidate in range.
  kestrix::Error err = kestrix::Error::New("exhausted single byte external counter");
  for (int counter = 1; counter <= 255; ++counter) {
    auto cand = HMACKeyDerivation(256, inputKey, "ZEL4-ECDSA-P256-SHA256", accessKey + std::string(1, static_cast<char>(counter)));
    if (!cand) {
      err = cand.error();
      break;
    }
    auto cmp = ConstantTimeByteCompare(*cand, limit);
    if (!cmp) {
      err = cmp.error();
      break;
    }
    // Only a candidate strictly below n - 2 is accepted, where n is the group order. Adding 1 then
    // puts d between 1 and n - 2, so a candidate of 0 gives d = 1 and the scalar is never zero.
    if (*cmp == -1) {
      BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(cand->data()), 32, nullptr);
      BN_add_word(d, 1);
      EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
      EC_KEY_set_private_key(key, d);
      EC_POINT* pub = EC_POINT_new(group);
      // Setting the private scalar does not compute the public point, so it is worked out here as
      // d times the generator.
      EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr);
      EC_KEY_set_public_key(key, pub);
      std::string dbytes(32, '\0');
      // Fixed-width output keeps leading zero bytes, so D() is 32 bytes even for a small scalar.
      BN_bn2binpad(d, reinterpret_cast<unsigned char*>(dbytes.data()), 32);
      // The EC_KEY setters copied the point and the scalar, so both are freed here; the key itself
      // passes to PrivateKey.
      EC_POINT_free(pub);
      BN_free(d);
      out = std::make_shared<PrivateKey>(key, dbytes);
      break;
    }
  }
  BN_free(nMinus2);
  BN_free(order);
  EC_GROUP_free(group);
  if (!out) return err;
  return out;
}

// Credentials count as expired at the very instant of Expires. Without CanExpire, the Expires
// value is ignored.
bool Credentials::Expired() const { return CanExpire && !(Expires > sdk::Now()); }

namespace {

std::string lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
bool hasPrefixFold(const std::string& name, const std::string& p) {
  return name.size() >= p.size() && strncasecmp(name.c_str(), p.c_str(), p.size()) == 0;
}
// Strips white space at both ends; a string of nothing but white space gives an empty one.
std::string trimWhite(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f"), b = s.find_last_not_of(" \t\r\n\v\f");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
std::string maskToken(std::string text, const std::string& token) {
  if (token.empty()) return text;
  // The token can stand raw in a header line or query-escaped in a URL, so both forms are
  // replaced.
  for (const std::string& t : {token, wh::QueryEscape(token)}) {
    size_t p;
    while (!t.empty() && (p = text.find(t)) != std::string::npos) text.replace(p, t.size(), "<session-token>");
  }
  return text;
}
// Writes the canonical request, the string to sign and, for a presigned request, the URL at debug
// level, with the session token masked. An empty url leaves out the URL section.
void logSigning(const kestrix::ContextPtr& ctx, const SignerOptions& o, const Signer::Signed& s, const std::string& token, const std::string& url) {
  if (!o.LogSigning) return;
  auto log = wexby::logging::WithContext(ctx, o.Logger);
  std::string signedURL = url.empty() ? "" : "\n---[ SIGNED URL ]------------------------------------\n" + maskToken(url, token);
  log->Log(wexby::logging::Debug,
           "Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n%s\n---[ STRING TO SIGN ]--------------------------------\n%s%s\n-----------------------------------------------------",
           maskToken(s.canonicalRequest, token), s.stringToSign, signedURL);
}

}  // namespace

// Names are compared exactly, case included. Authorization has to stay out because Sign writes it
// from the finished signature, and a request signed again may still carry the old one.
bool IsSkippedSigningHeader(const std::string& name) {
  return name == "Authorization" || name == "User-Agent" || name == "X-Qvxn-Trace-Id" || name == "Transfer-Encoding";
}

bool IsQueryHoistableHeader(const std::string& name) {
  static const std::vector<std::string> bound = {
      "Cache-Control", "Content-Disposition", "Content-Encoding", "Content-Language", "Content-Md5", "Content-Type", "Expires", "If-Match",
      "If-Modified-Since", "If-None-Match", "If-Unmodified-Since", "Range", "X-Qvx-Acl", "X-Qvx-Copy-Source", "X-Qvx-Copy-Source-If-Match",
      "X-Qvx-Copy-Source-If-Modified-Since", "X-Qvx-Copy-Source-If-None-Match", "X-Qvx-Copy-Source-If-Unmodified-Since",
      "X-Qvx-Copy-Source-Range", "X-Qvx-Copy-Source-Server-Side-Encryption-Customer-Algorithm",
      "X-Qvx-Copy-Source-Server-Side-Encryption-Customer-Key", "X-Qvx-Copy-Source-Server-Side-Encryption-Customer-Key-Md5",
      "X-Qvx-Grant-Full-control", "X-Qvx-Grant-Read", "X-Qvx-Grant-Read-Acp", "X-Qvx-Grant-Write", "X-Qvx-Grant-Write-Acp",
      "X-Qvx-Metadata-Directive", "X-Qvx-Mfa", "X-Qvx-Request-Payer", "X-Qvx-Server-Side-Encryption",
      "X-Qvx-Server-Side-Encryption-Zel-Vdq-Key-Id", "X-Qvx-Server-Side-Encryption-Customer-Algorithm",
      "X-Qvx-Server-Side-Encryption-Customer-Key", "X-Qvx-Server-Side-Encryption-Customer-Key-Md5", "X-Qvx-Storage-Class",
      "X-Qvx-Website-Redirect-Location", "X-Qvx-Content-Sha256", "X-Qvx-Tagging"};
  // Listed names match exactly, the prefixes without regard to case. X-Qvx-Meta-Color therefore
  // stays a header, X-Qvx-Foo may move to the query, and Accept stays because it lacks the X-Qvx-
  // prefix.
  bool headerBound = std::find(bound.begin(), bound.end(), name) != bound.end() || hasPrefixFold(name, "X-Qvx-Meta-");
  return !headerBound && hasPrefixFold(name, "X-Qvx-");
}

std::string GetURIPath(const wh::URL& u) {
  if (u.Opaque.empty()) return v4::GetURIPath(u);
  // "//host/a/b": the pieces after the host make the path; an opaque part
  // without a host and path gives the root.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t slash = u.Opaque.find('/', start);
    pieces.push_back(u.Opaque.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string path = "/";
  // "//host/a/b" splits into "", "", "host", "a", "b", so index 3 is the first path piece and the
  // result is "/a/b". "//host" has three pieces and leaves "/".
  for (size_t i = 3; i < pieces.size(); ++i) path += (i > 3 ? "/" : "") + pieces[i];
  return path;
}

// Builds the canonical request, hashes it into the string to sign, signs that with ECDSA and
// writes the result into req. With presign the signing fields go into the query, otherwise into
// headers. req is changed along the way, so a failure late in the method leaves it partly updated.
kestrix::Result<Signer::Signed> Signer::Sign(const Credentials& c, wh::RawRequest& req, const std::string& payloadHash, const std::string& service,
                                             const std::vector<std::string>& regionSet, std::chrono::system_clock::time_point t,
                                             const SignerOptions& o, bool presign) const {
  if (!c.Key) return kestrix::Error::New("no credentials: the request needs signing and no private key was derived");
  v4::SigningTime st{t};
  std::string regions;
  for (size_t i = 0; i < regionSet.size(); ++i) regions += (i ? "," : "") + regionSet[i];
  // The scope holds no region, unlike the region set, which is signed as its own query parameter
  // or header.
  std::string scope = st.ShortTimeFormat() + "/" + service + "/zel4_request";
  std::string credential = c.Context + "/" + scope;
  wh::Values query;
  if (!req.url.RawQuery.empty()) {
    ASSIGN_OR_RETURN(auto q, wh::ParseQuery(req.url.RawQuery));
    query = q;
  }
  if (presign) {
    query["X-Qvx-Region-Set"] = {regions};
    query["X-Qvx-Date"] = {st.TimeFormat()};
    query["X-Qvx-Algorithm"] = {"ZEL4-ECDSA-P256-SHA256"};
    if (!c.SessionToken.empty()) query["X-Qvx-Security-Token"] = {c.SessionToken};
  } else {
    // These must be set before the headers are copied into toSign, or they would be sent unsigned.
    // Set also replaces the values of an earlier signing.
    req.header.Set("X-Qvx-Region-Set", regions);
    req.header.Set("X-Qvx-Date", st.TimeFormat());
    if (!c.SessionToken.empty()) req.header.Set("X-Qvx-Security-Token", c.SessionToken);
  }
  // Must run before the host is read below, so that the signed host is the one this call leaves in
  // req.
  v4::SanitizeHostForHeader(req);
  wh::Header::Map toSign = req.header.map();
  if (presign) {
    query["X-Qvx-Credential"] = {credential};
    if (!o.DisableHeaderHoisting) {
      wh::Header::Map kept;
      for (auto& [k, v] : toSign) {
        // Hoisting works on the copy only; req.header keeps the moved headers, and PresignHTTP
        // filters them out of its result.
        if (IsQueryHoistableHeader(k)) query[k] = v;
        else kept[k] = v;
      }
      toSign = kept;
    }
  }
  std::string host = req.Host.empty() ? req.url.Host : req.Host;
  // The map's ordering by lowercase name gives both the canonical header lines and the
  // signed-header list their sorted order.
  std::map<std::string, std::vector<std::string>> signedMap;
  signedMap["host"] = {host};
  if (req.ContentLength > 0) signedMap["content-length"] = {std::to_string(req.ContentLength)};
  for (const auto& [k, v] : toSign) {
    if (IsSkippedSigningHeader(k)) continue;
    auto& dst = signedMap[lower(k)];
    dst.insert(dst.end(), v.begin(), v.end());
  }
  Signed s;
  std::string canon;
  for (const auto& [k, vals] : signedMap) {
    s.signedHeaders += (s.signedHeaders.empty() ? "" : ";") + k;
    canon += k + ":";
    if (k == "host") {
      // Only the first value counts: it is the host put in above, and a Host header in the request
      // would merely be appended after it.
      canon += v4::StripExcessSpaces(vals.empty() ? "" : vals[0]);
    } else {
      for (size_t i = 0; i < vals.size(); ++i) canon += (i ? "," : "") + trimWhite(v4::StripExcessSpaces(vals[i]));
    }
    canon += "\n";
  }
  // The list is known only now, and it must enter the query before the canonical query is built,
  // since it is signed too.
  if (presign) query["X-Qvx-SignedHeaders"] = {s.signedHeaders};
  std::string canonQuery = v4::CanonicalQuery(wh::EncodeQuery(query));
  std::string path = GetURIPath(req.url);
  if (!o.DisableURIPathEscaping) path = wexby::encoding::httpbinding::EscapePath(path, false);
  // canon already ends in a newline, so the one added after it makes the blank line between the
  // headers and the signed-header list.
  s.canonicalRequest = (req.Method.empty() ? "GET" : req.Method) + "\n" + path + "\n" + canonQuery + "\n" + canon + "\n" + s.signedHeaders + "\n" + payloadHash;
  s.stringToSign = "ZEL4-ECDSA-P256-SHA256\n" + st.TimeFormat() + "\n" + scope + "\n" + v4::SHA256Hex(s.canonicalRequest);
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.stringToSign.data()), s.stringToSign.size(), digest);
  EC_KEY* key = static_cast<EC_KEY*>(c.Key->get());
  // ECDSA_size is the upper bound for a DER signature, 72 bytes on P-256. The real length varies,
  // hence the resize after signing.
  std::string der(static_cast<size_t>(ECDSA_size(key)), '\0');
  unsigned int len = 0;
  if (ECDSA_sign(0, digest, 32, reinterpret_cast<unsigned char*>(der.data()), &len, key) != 1) return kestrix::Error::New("ecdsa signing failed");
  der.resize(len);
  s.signatureHex = v4::Hex(der);
  if (presign) {
    // The signature is appended last because it cannot be part of the query it signs.
    req.url.RawQuery = canonQuery + "&X-Qvx-Signature=" + s.signatureHex;
  } else {
    req.header.Set("Authorization",
                   "ZEL4-ECDSA-P256-SHA256 Credential=" + credential + ", SignedHeaders=" + s.signedHeaders + ", Signature=" + s.signatureHex);
    // The request is sent with the very query string that was signed, in its canonical order and
    // escaping.
    req.url.RawQuery = canonQuery;
  }
  return s;
}

kestrix::Error Signer::SignHTTP(const kestrix::ContextPtr& ctx, const Credentials& c, wh::RawRequest& req, const std::string& payloadHash,
                                const std::string& service, const std::vector<std::string>& regionSet, std::chrono::system_clock::time_point t,
                                const std::vector<SignerOption>& opts) {
  // The options are copied and then changed by opts in order, so a later option wins and the
  // signer's own settings stay as they were.
  SignerOptions o = options_;
  for (const auto& f : opts) f(o);
  ASSIGN_OR_RETURN(auto s, Sign(c, req, payloadHash, service, regionSet, t, o, false));
  logSigning(ctx, o, s, c.SessionToken, "");
  return {};
}

kestrix::Result<Signer::Presigned> Signer::PresignHTTP(const kestrix::ContextPtr& ctx, const Credentials& c, wh::RawRequest& req,
                                                       const std::string& payloadHash, const std::string& service,
                                                       const std::vector<std::string>& regionSet, std::chrono::system_clock::time_point t,
                                                       const std::vector<SignerOption>& opts) {
  SignerOptions o = options_;
  for (const auto& f : opts) f(o);
  ASSIGN_OR_RETURN(auto s, Sign(c, req, payloadHash, service, regionSet, t, o, true));
  Presigned out;
  // Read after Sign, which has put the signed query into req.url.
  out.URL = req.url.String();
  out.SignedHeaders.Add("Host", req.Host.empty() ? req.url.Host : req.Host);
  // Applies the same skip and hoisting tests as Sign, so a header moved to the query is not listed
  // again. A change to the rules in one place must be made in both.
  for (const auto& [k, v] : req.header.map())
    if (!IsSkippedSigningHeader(k) && (o.DisableHeaderHoisting || !IsQueryHoistableHeader(k)))
      for (const auto& x : v) out.SignedHeaders.Add(k, x);
  logSigning(ctx, o, s, c.SessionToken, out.URL);
  return out;
}

std::shared_ptr<Signer> NewSigner(const std::vector<SignerOption>& opts) {
  SignerOptions o;
  for (const auto& f : opts) f(o);
  return std::make_shared<Signer>(o);
}

// Gives the cached credentials, or null if there are none, they lack a key or they have expired.
// The lock covers just the pointer copy; the shared_ptr keeps the object alive if another thread
// swaps the slot meanwhile.
std::shared_ptr<const Credentials> SymmetricCredentialAdaptor::usable() const {
  std::shared_ptr<const Credentials> c;
  {
    std::shared_lock lock(slotMu_);
    c = asymmetric_;
  }
  if (c && c->HasKeys() && !c->Expired()) return c;
  return nullptr;
}

void SymmetricCredentialAdaptor::store(std::shared_ptr<const Credentials> c) {
  std::unique_lock lock(slotMu_);
  asymmetric_ = std::move(c);
}

// While the cached key is usable the symmetric provider is not asked. A failure stores nothing, so
// the next call tries again.
kestrix::Result<Credentials> SymmetricCredentialAdaptor::RetrievePrivateKey(const kestrix::ContextPtr& ctx) {
  if (auto c = usable()) return *c;
  std::lock_guard lock(m_);
  // Another thread may have filled the slot while this one waited for m_; checking again avoids a
  // second derivation.
  if (auto c = usable()) return *c;
  auto sym = SymmetricProvider->Retrieve(ctx);
  if (!sym) return kestrix::Error::New("failed to retrieve symmetric credentials: " + sym.error().Message());
  auto key = DeriveKeyFromAccessKeyPair(sym->AccessKeyID, sym->SecretAccessKey);
  if (!key) return kestrix::Error::New("failed to derive assymetric key from credentials");
  // The derived key takes over the expiry of its source, so both run out together.
  auto made = std::make_shared<const Credentials>(Credentials{sym->AccessKeyID, *key, sym->SessionToken, sym->CanExpire, sym->Expires});
  store(made);
  return *made;
}

// Asks the provider on each call. If the access key id differs from the cached one, the slot is
// emptied and the next RetrievePrivateKey derives anew.
kestrix::Result<zel::Credentials> SymmetricCredentialAdaptor::Retrieve(const kestrix::ContextPtr& ctx) {
  ASSIGN_OR_RETURN(auto sym, SymmetricProvider->Retrieve(ctx));
  if (usable()) {
    std::lock_guard lock(m_);
    // Checked again under m_, as a derivation that just ended may have stored a key for the new
    // id, which must be kept.
    if (auto c = usable(); c && c->Context != sym.AccessKeyID) store(nullptr);
  }
  return sym;
}

kestrix::Result<wexby::auth::IdentityPtr> CredentialsProviderAdapter::GetIdentity(const kestrix::ContextPtr& ctx, wexby::Properties&) {
  auto c = Provider->RetrievePrivateKey(ctx);
  if (!c) return kestrix::Errorf("get credentials: %w", c.error());
  return wexby::auth::IdentityPtr(std::make_shared<CredentialsAdapter>(*c));
}

// Checks the identity type, signing name, regions and keys in that order before signing, so the
// request is untouched if one of them fails.
kestrix::Error SignerAdapter::SignRequest(const kestrix::ContextPtr& ctx, wh::Request& req, const wexby::auth::IdentityPtr& identity,
                                          const wexby::Properties& props) {
  auto ca = std::dynamic_pointer_cast<CredentialsAdapter>(identity);
  if (!ca) {
    const wexby::auth::Identity* raw = identity.get();
    return kestrix::Error::New(std::string("unexpected identity type: ") + (raw ? typeid(*raw).name() : "<nil>"));
  }
  auto name = wh::GetSigV4ASigningName(props);
  if (!name) return kestrix::Error::New("sigv4a signing name is required");
  auto regions = wh::GetSigV4ASigningRegions(props);
  if (!regions) return kestrix::Error::New("sigv4a signing region is required");
  if (!ca->Credentials_.HasKeys()) return kestrix::Error::New("no credentials: the request needs signing and no access key pair was found");
  std::string hash = v4::GetPayloadHash(ctx);
  // The attempt's clock skew is added to local time, so the signed date follows the corrected
  // clock.
  auto t = sdk::Now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(sdk::GetAttemptSkew(ctx));
  bool disableEsc = wh::GetDisableDoubleEncoding(props);
  // Local copies let the lambda capture values; naming the members inside it would capture this
  // instead.
  auto logger = Logger;
  bool logSigning = LogSigning;
  kestrix::Error e = Signer_->SignHTTP(ctx, ca->Credentials_, req, hash, *name, *regions, t, {[=](SignerOptions& o) {
                                         o.DisableURIPathEscaping = disableEsc;
                                         o.Logger = logger;
                                         o.LogSigning = logSigning;
                                       }});
  if (e) return kestrix::Errorf("sign http: %w", e);
  return {};
}

}  // namespace zel::internal::v4a

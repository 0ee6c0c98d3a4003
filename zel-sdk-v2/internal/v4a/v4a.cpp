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

#include <map>

#include "wexby/encoding/httpbinding/encoder.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"

namespace zel::internal::v4a {

namespace v4 = zel::signer::v4;
namespace wh = wexby::transport::http;

PrivateKey::~PrivateKey() { EC_KEY_free(static_cast<EC_KEY*>(key_)); }

std::string PrivateKey::PublicKeyPEM() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_EC_PUBKEY(b, static_cast<EC_KEY*>(key_));
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

kestrix::Result<std::string> HMACKeyDerivation(std::size_t bitLen, const std::string& key, const std::string& label, const std::string& context) {
  if (bitLen > 0x7fffffffULL) return kestrix::Error::New("bitLen is greater than 32-bits");
  std::size_t blocks = (bitLen / 8 + 31) / 32;
  std::string fixed = label + std::string(1, '\0') + context;
  for (int s = 24; s >= 0; s -= 8) fixed += static_cast<char>((bitLen >> s) & 0xff);
  std::string out;
  for (std::uint32_t i = 1; i <= blocks; ++i) {
    std::string in;
    for (int s = 24; s >= 0; s -= 8) in += static_cast<char>((i >> s) & 0xff);
    out += v4::HMACSHA256(key, in + fixed);
  }
  return out.substr(0, bitLen / 8);
}

kestrix::Result<int> ConstantTimeByteCompare(const std::string& x, const std::string& y) {
  if (x.size() != y.size()) return kestrix::Error::New("slice lengths do not match");
  int xLarger = 0, yLarger = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    int xb = static_cast<unsigned char>(x[i]), yb = static_cast<unsigned char>(y[i]);
    int xg = ((yb - xb) >> 8) & 1, yg = ((xb - yb) >> 8) & 1;
    xLarger |= xg & ~yLarger & 1;
    yLarger |= yg & ~xLarger & 1;
  }
  return xLarger - yLarger;
}

kestrix::Result<std::shared_ptr<PrivateKey>> DeriveKeyFromAccessKeyPair(const std::string& accessKey, const std::string& secret) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* order = BN_new();
  EC_GROUP_get_order(group, order, nullptr);
  BIGNUM* nMinus2 = BN_dup(order);
  BN_sub_word(nMinus2, 2);
  std::string limit(32, '\0');
  BN_bn2binpad(nMinus2, reinterpret_cast<unsigned char*>(limit.data()), 32);
  std::string inputKey = "ZEL4A" + secret;
  std::shared_ptr<PrivateKey> out;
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
    if (*cmp == -1) {
      BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(cand->data()), 32, nullptr);
      BN_add_word(d, 1);
      EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
      EC_KEY_set_private_key(key, d);
      EC_POINT* pub = EC_POINT_new(group);
      EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr);
      EC_KEY_set_public_key(key, pub);
      std::string dbytes(32, '\0');
      BN_bn2binpad(d, reinterpret_cast<unsigned char*>(dbytes.data()), 32);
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

kestrix::Result<Signer::Signed> Signer::SignHTTP(const Credentials& c, wh::RawRequest& req, const std::string& payloadHash, const std::string& service,
                                                 const std::vector<std::string>& regionSet, std::chrono::system_clock::time_point t) {
  v4::SigningTime st{t};
  std::string regions;
  for (size_t i = 0; i < regionSet.size(); ++i) regions += (i ? "," : "") + regionSet[i];
  req.header.Set("X-Qvx-Region-Set", regions);
  req.header.Set("X-Qvx-Date", st.TimeFormat());
  if (!c.SessionToken.empty()) req.header.Set("X-Qvx-Security-Token", c.SessionToken);
  v4::SanitizeHostForHeader(req);
  std::string scope = st.ShortTimeFormat() + "/" + service + "/zel4_request";
  std::string host = req.Host.empty() ? req.url.Host : req.Host;
  std::map<std::string, std::vector<std::string>> signedMap;
  signedMap["host"] = {host};
  if (req.ContentLength > 0) signedMap["content-length"] = {std::to_string(req.ContentLength)};
  for (const auto& [k, v] : req.header.map()) {
    if (k == "Authorization" || k == "User-Agent" || k == "X-Qvxn-Trace-Id" || k == "Transfer-Encoding") continue;
    std::string l = k;
    for (auto& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto& dst = signedMap[l];
    dst.insert(dst.end(), v.begin(), v.end());
  }
  std::string signedHeaders, canon;
  for (const auto& [k, vals] : signedMap) {
    signedHeaders += (signedHeaders.empty() ? "" : ";") + k;
    canon += k + ":";
    for (size_t i = 0; i < vals.size(); ++i) canon += (i ? "," : "") + v4::StripExcessSpaces(vals[i]);
    canon += "\n";
  }
  std::string query = v4::CanonicalQuery(req.url.RawQuery);
  std::string path = v4::GetURIPath(req.url);
  if (!options_.DisableURIPathEscaping) path = wexby::encoding::httpbinding::EscapePath(path, false);
  Signed s;
  s.canonicalRequest = (req.Method.empty() ? "GET" : req.Method) + "\n" + path + "\n" + query + "\n" + canon + "\n" + signedHeaders + "\n" + payloadHash;
  s.stringToSign = "ZEL4-ECDSA-P256-SHA256\n" + st.TimeFormat() + "\n" + scope + "\n" + v4::SHA256Hex(s.canonicalRequest);
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.stringToSign.data()), s.stringToSign.size(), digest);
  EC_KEY* key = static_cast<EC_KEY*>(c.Key->get());
  std::string der(static_cast<size_t>(ECDSA_size(key)), '\0');
  unsigned int len = 0;
  if (ECDSA_sign(0, digest, 32, reinterpret_cast<unsigned char*>(der.data()), &len, key) != 1) return kestrix::Error::New("ecdsa signing failed");
  der.resize(len);
  s.signatureHex = v4::Hex(der);
  req.header.Set("Authorization", "ZEL4-ECDSA-P256-SHA256 Credential=" + c.Context + "/" + scope + ", SignedHeaders=" + signedHeaders + ", Signature=" + s.signatureHex);
  req.url.RawQuery = query;
  return s;
}

}  // namespace zel::internal::v4a

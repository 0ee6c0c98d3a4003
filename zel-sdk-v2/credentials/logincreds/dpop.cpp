#include "zel-sdk-v2/credentials/logincreds/dpop.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "internal/common/format.h"

namespace zel::credentials::logincreds {

using kestrix::Error;
using kestrix::Errorf;

namespace {

std::string openSSLError(const std::string& what) {
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return e ? what + ": " + buf : what;
}

std::string base64url(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63]};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63]};
  }
  return out;
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Two-space indented object of already encoded values.
std::string indented(const std::vector<std::pair<std::string, std::string>>& members, const std::string& pad = "") {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += pad + "  " + jsonText(members[i].first) + ": " + members[i].second;
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + pad + "}";
}

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// The first PEM block's body as an EC private key; its label is not looked at.
kestrix::Result<PKey> parseKey(const std::string& pem) {
  auto begin = pem.find("-----BEGIN ");
  if (begin == std::string::npos) return Errorf("parse ec private key: %w", Error::New("no PEM block found"));
  auto bodyStart = pem.find('\n', begin);
  auto end = pem.find("-----END ", begin);
  if (bodyStart == std::string::npos || end == std::string::npos || end < bodyStart)
    return Errorf("parse ec private key: %w", Error::New("no PEM block found"));
  std::string b64;
  for (size_t i = bodyStart; i < end; ++i)
    if (!std::isspace(static_cast<unsigned char>(pem[i]))) b64 += pem[i];
  std::string der(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return Errorf("parse ec private key: %w", Error::New("bad base64 in PEM block"));
  size_t pad = 0;
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++pad;
  der.resize(static_cast<size_t>(n) - pad);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
  if (!k) return Errorf("parse ec private key: %w", Error::New(openSSLError("not an EC private key")));
  PKey key(k);
  char curve[64] = {0};
  size_t len = 0;
  if (!EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &len) || std::string(curve) != "prime256v1")
    return Errorf("parse ec private key: %w", Error::New("the key is not on the P-256 curve"));
  return key;
}

std::string coordinate(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(k, name, &bn)) return {};
  std::string out(32, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_free(bn);
  return out;
}

kestrix::Result<std::string> uuid4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return Errorf("uuid: %w", Error::New(openSSLError("random source failed")));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return kestrix::Sprintf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                          b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

kestrix::Result<std::string> sign(EVP_PKEY* k, const std::string& input) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, k) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return Errorf("sign: %w", Error::New(openSSLError("signing failed")));
  std::string der(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return Errorf("sign: %w", Error::New(openSSLError("signing failed")));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  if (!sig) return Errorf("sign: %w", Error::New(openSSLError("bad signature encoding")));
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

}  // namespace

kestrix::Result<std::string> mkdpop(const std::string& pemKey, const std::string& url, long long iat) {
  ASSIGN_OR_RETURN(auto key, parseKey(pemKey), _ << "parse key");
  std::string jwk = indented({{"kty", jsonText("EC")},
                              {"x", jsonText(base64url(coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_X)))},
                              {"y", jsonText(base64url(coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y)))},
                              {"crv", jsonText("P-256")}},
                             "  ");
  std::string header = indented({{"typ", jsonText("dpop+jwt")}, {"alg", jsonText("ES256")}, {"jwk", jwk}});
  ASSIGN_OR_RETURN(auto jti, uuid4());
  std::string payload = indented({{"jti", jsonText(jti)}, {"htm", jsonText("POST")}, {"htu", jsonText(url)}, {"iat", std::to_string(iat)}});
  std::string input = base64url(header) + "." + base64url(payload);
  ASSIGN_OR_RETURN(auto sig, sign(key.get(), input));
  return input + "." + base64url(sig);
}

}  // namespace zel::credentials::logincreds

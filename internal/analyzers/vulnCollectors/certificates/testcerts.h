#pragma once
// Certificates, keys and stores made for the tests with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/vulnCollectors/certificates/certificates.h"

namespace kestrix::analyzers::vulnCollectors::certificates::testcerts {

// 2020-01-02T00:00:00Z, 2019-01-01T00:00:00Z and 2099-01-01T00:00:00Z.
inline constexpr std::time_t kExpiry = 1577923200;
inline constexpr std::time_t kPast = 1546300800;
inline constexpr std::time_t kFuture = 4070908800;

using KeyPtr = std::shared_ptr<EVP_PKEY>;

inline KeyPtr ecKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A self-signed certificate for CN=cn.
inline CertificatePtr makeCert(const std::string& cn, std::time_t from, std::time_t to, const KeyPtr& key) {
  CertificatePtr x(X509_new(), X509_free);
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  ASN1_TIME_set(X509_getm_notBefore(x.get()), from);
  ASN1_TIME_set(X509_getm_notAfter(x.get()), to);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrix Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  EXPECT_GT(X509_sign(x.get(), key.get(), EVP_sha256()), 0);
  return x;
}

inline std::string der(const CertificatePtr& x) {
  unsigned char* out = nullptr;
  int n = i2d_X509(x.get(), &out);
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return s;
}

template <class Write>
std::string viaBIO(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return s;
}

inline std::string pem(const CertificatePtr& x) {
  return viaBIO([&](BIO* b) { PEM_write_bio_X509(b, x.get()); });
}

inline std::string keyPEM(const KeyPtr& k) {
  return viaBIO([&](BIO* b) { PEM_write_bio_PrivateKey(b, k.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

// A certificates-only PKCS#7 structure, PEM-armoured or as DER.
inline std::string pkcs7(const std::vector<CertificatePtr>& certs, bool armoured) {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_content_new(p7, NID_pkcs7_data);
  for (const auto& c : certs) PKCS7_add_certificate(p7, c.get());
  auto out = viaBIO([&](BIO* b) { armoured ? PEM_write_bio_PKCS7(b, p7) : i2d_PKCS7_bio(b, p7); });
  PKCS7_free(p7);
  return out;
}

inline std::string pkcs12(const char* password, const KeyPtr& key, const CertificatePtr& leaf, const CertificatePtr& ca) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, ca.get());
  PKCS12* p12 = PKCS12_create(password, "test", key.get(), leaf.get(), chain, 0, 0, 0, 0, 0);
  EXPECT_NE(p12, nullptr);
  sk_X509_free(chain);
  auto out = viaBIO([&](BIO* b) { i2d_PKCS12_bio(b, p12); });
  PKCS12_free(p12);
  return out;
}

// A store as older tools write it: certificates under RC2, the key under
// triple DES. Empty when OpenSSL's legacy module is missing.
inline std::string legacyPKCS12(const KeyPtr& key, const CertificatePtr& leaf) {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* def = OSSL_PROVIDER_load(ctx, "default");
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
  std::string out;
  if (def && legacy) {
    PKCS12* p12 = PKCS12_create_ex("", "test", key.get(), leaf.get(), nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And40BitRC2_CBC, 0, 0, 0, ctx, nullptr);
    if (p12) out = viaBIO([&](BIO* b) { i2d_PKCS12_bio(b, p12); });
    PKCS12_free(p12);
  }
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (def) OSSL_PROVIDER_unload(def);
  OSSL_LIB_CTX_free(ctx);
  ERR_clear_error();
  return out;
}

}  // namespace kestrix::analyzers::vulnCollectors::certificates::testcerts

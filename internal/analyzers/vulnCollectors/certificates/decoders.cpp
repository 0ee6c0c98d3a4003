#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>

#include <cstring>
#include <optional>

#include "internal/analyzers/vulnCollectors/certificates/certificates.h"
#include "internal/common/format.h"

namespace kestrix::analyzers::vulnCollectors::certificates {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PKCS7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

void freeAuthSafes(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
void freeBags(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
using AuthSafesPtr = std::unique_ptr<STACK_OF(PKCS7), Deleter<STACK_OF(PKCS7), freeAuthSafes>>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Deleter<STACK_OF(PKCS12_SAFEBAG), freeBags>>;

CertificatePtr own(X509* x) { return CertificatePtr(x, X509_free); }

// A failure of ours, with OpenSSL's queue of reasons left empty behind it.
Error failure(const char* text) {
  ERR_clear_error();
  return Error::New(text);
}

// The bytes of the first PEM block, whatever its type.
Result<std::string> firstPEMBlock(const std::string& content) {
  BIOPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Error::New("expected block to not be nil");
  }
  std::string out(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

Result<Certificates> certificatesOf(const STACK_OF(X509) * certs) {
  Certificates out;
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    X509* x = sk_X509_value(certs, i);
    if (X509_up_ref(x) != 1) return Error::New("x509: cannot take certificate reference");
    out.push_back(own(x));
  }
  return out;
}

// The empty password in whichever of its two encodings the store's MAC
// takes; nothing when it takes neither (the store has a password).
std::optional<const char*> emptyPassword(PKCS12* p12) {
  if (!PKCS12_mac_present(p12)) return "";
  if (PKCS12_verify_mac(p12, "", 0) == 1) return "";
  if (PKCS12_verify_mac(p12, nullptr, 0) == 1) return nullptr;
  return std::nullopt;
}

// Stores written by older tools, and by Windows, encrypt their certificates
// with RC2, which OpenSSL keeps in its legacy provider: PKCS#12 bags are
// decrypted in a context of their own that has it besides the default one,
// so the rest of the program keeps the default algorithms only.
OSSL_LIB_CTX* pkcs12Context() {
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c && (!OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy"))) {
      // Without the legacy module the default context serves as well as any.
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    ERR_clear_error();
    return c;
  }();
  return ctx;
}

STACK_OF(PKCS12_SAFEBAG) * decryptBags(PKCS7* p7, const char* pass) {
  if (!p7->d.encrypted || !p7->d.encrypted->enc_data) return nullptr;
  const PKCS7_ENC_CONTENT* enc = p7->d.encrypted->enc_data;
  int passlen = pass ? static_cast<int>(std::strlen(pass)) : 0;
  return static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
      enc->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), pass, passlen, enc->enc_data, 1, pkcs12Context(), nullptr));
}

}  // namespace

Result<Certificates> DecodeDER(const std::string& content) {
  Certificates out;
  auto* p = reinterpret_cast<const unsigned char*>(content.data());
  const auto* end = p + content.size();
  while (p < end) {
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(end - p));
    if (!x) return failure("x509: malformed certificate");
    out.push_back(own(x));
  }
  if (out.empty()) return Error::New("x509: malformed certificate");
  return out;
}

Result<Certificates> DecodePEM(const std::string& content) {
  ASSIGN_OR_RETURN(auto der, firstPEMBlock(content));
  return DecodeDER(der);
}

Result<Certificates> DecodePKCS7(const std::string& content) {
  ASSIGN_OR_RETURN(auto der, firstPEMBlock(content));
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) return failure("pkcs7: malformed structure");
  if (PKCS7_type_is_signed(p7.get())) return certificatesOf(p7->d.sign ? p7->d.sign->cert : nullptr);
  if (PKCS7_type_is_signedAndEnveloped(p7.get())) {
    return certificatesOf(p7->d.signed_and_enveloped ? p7->d.signed_and_enveloped->cert : nullptr);
  }
  return Error::New("pkcs7: only signed data carries certificates");
}

Result<Certificates> DecodePKCS12(const std::string& content) {
  auto* p = reinterpret_cast<const unsigned char*>(content.data());
  PKCS12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(content.size())));
  if (!p12) return failure("pkcs12: malformed store");
  auto password = emptyPassword(p12.get());
  if (!password) return failure("pkcs12: decryption password incorrect");
  const char* pass = *password;

  AuthSafesPtr safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return failure("pkcs12: malformed store");
  Certificates out;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    BagsPtr bags;
    int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(p7));
    } else if (nid == NID_pkcs7_encrypted) {
      bags.reset(decryptBags(p7, pass));
    } else {
      continue;
    }
    if (!bags) return failure("pkcs12: decryption password incorrect");
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
      if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag || PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
        continue;  // keys and other bags are not inventoried
      }
      X509* x = PKCS12_SAFEBAG_get1_cert(bag);
      if (!x) return failure("x509: malformed certificate");
      out.push_back(own(x));
    }
  }
  return out;
}

const std::map<std::string, Decoder>& ExtensionDecoders() {
  static const std::map<std::string, Decoder> table = {
      {".pem", DecodePEM},   {".crt", DecodePEM},   {".der", DecodeDER},    {".p7b", DecodePKCS7},
      {".p7m", DecodePKCS7}, {".p7s", DecodePKCS7}, {".p12", DecodePKCS12}, {".pfx", DecodePKCS12},
  };
  return table;
}

std::string SignatureAlgorithmName(const X509* cert) {
  int nid = X509_get_signature_nid(cert);
  switch (nid) {
    case NID_md2WithRSAEncryption: return "MD2-RSA";
    case NID_md5WithRSAEncryption: return "MD5-RSA";
    case NID_sha1WithRSAEncryption: return "SHA1-RSA";
    case NID_sha256WithRSAEncryption: return "SHA256-RSA";
    case NID_sha384WithRSAEncryption: return "SHA384-RSA";
    case NID_sha512WithRSAEncryption: return "SHA512-RSA";
    case NID_dsaWithSHA1: return "DSA-SHA1";
    case NID_dsa_with_SHA256: return "DSA-SHA256";
    case NID_ecdsa_with_SHA1: return "ECDSA-SHA1";
    case NID_ecdsa_with_SHA256: return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384: return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512: return "ECDSA-SHA512";
    case NID_ED25519: return "Ed25519";
    case NID_rsassaPss: {
      int md = NID_undef;
      X509_get_signature_info(const_cast<X509*>(cert), &md, nullptr, nullptr, nullptr);
      switch (md) {
        case NID_sha256: return "SHA256-RSAPSS";
        case NID_sha384: return "SHA384-RSAPSS";
        case NID_sha512: return "SHA512-RSAPSS";
        default: return "RSAPSS";
      }
    }
    default: {
      const char* sn = OBJ_nid2sn(nid);
      return nid != NID_undef && sn ? sn : "0";
    }
  }
}

}  // namespace kestrix::analyzers::vulnCollectors::certificates

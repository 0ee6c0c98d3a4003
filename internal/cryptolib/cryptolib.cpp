/*
 * Defines, under OpenSSL's own names and with C linkage, the libcrypto functions the program
 * calls, so that calls written against the OpenSSL headers link here and not to the shared
 * library. A forwarder gets its target from one process-wide library handle, which the first use
 * opens and later uses share. When the library or a function cannot be had, the caller gets a
 * fixed fallback value that reads as an ordinary OpenSSL failure, and the error text functions
 * carry the reason. LoadCrypto lets a caller learn that reason before doing any work.
 */
#include "internal/cryptolib/cryptolib.h"

// Some of the functions the program calls (SHA256_Init, EC_KEY_*) are marked
// deprecated; ours must still stand for them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/stack.h>
#include <openssl/x509.h>

#include <cstring>

#include "internal/dynlib/dynlib.h"

namespace kestrix::cryptolib {
namespace {

// The one handle behind LoadCrypto and the forwarders. It sits in a function, not at namespace
// scope, because a global would be opened during program start, even in runs that use no OpenSSL.
dynlib::Library& library() {
  // A local static is initialised once, by the first thread to arrive, while others wait for it.
  // No caller can therefore reach an OpenSSL function through this handle before the lambda below
  // has finished. A failed open is kept as well: it is not tried again, and later calls see the
  // same error.
  static dynlib::Library lib = [] {
    // The soname is the OpenSSL 3 one, matching the headers: OSSL_PROVIDER_load and
    // EVP_PKEY_get_bn_param, for example, do not exist before 3.0. The second argument is the
    // Debian package that the error message names when the open fails.
    dynlib::Library l = dynlib::Open("libcrypto.so.3", "libssl3");
    // Before any other call, which would register OpenSSL's exit handler:
    // that handler tears OpenSSL down under a worker still hashing or
    // parsing when the process ends (abandoned at its time limit), which
    // then crashes. The kernel frees what it would have.
    decltype(&::OPENSSL_init_crypto) init = nullptr;
    // Resolved straight from l, not through a forwarder: a forwarder would call library() again
    // while its static is still being initialised, which is undefined behaviour. The decltype only
    // reads the type from the header and creates no reference to the symbol, so this function
    // needs no forwarder of its own. If the open failed there is nothing to call and init is
    // skipped.
    if (dynlib::Resolve(l, "OPENSSL_init_crypto", init)) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Returned whether or not the open succeeded, since the handle also carries the failure that
    // LoadCrypto and ERR_error_string_n report.
    return l;
  }();
  return lib;
}

}  // namespace

// The first call does the opening, later ones only read the stored outcome. Calling it is not a
// precondition for the forwarders, which open the library themselves, but without it a caller sees
// only a fallback value such as 0 or nullptr.
Error LoadCrypto() { return dynlib::Failure(library()); }

}  // namespace kestrix::cryptolib

// Tells the KX_ macros which library to resolve from; it must be defined before their first use
// below. It names the function without calling it, and is fully qualified because the forwarders
// stand outside the namespace.
#define KX_DYNLIB_FROM kestrix::cryptolib::library

extern "C" {

// Without the library there is no error code to describe: whatever code the
// caller has, the text says why the library cannot be used.
void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  if (auto f = KX_REAL(ERR_error_string_n)) return f(e, buf, len);
  // Nothing can be written here, and with len 0 the len - 1 below would wrap round to the largest
  // size_t.
  if (buf == nullptr || len == 0) return;
  // The code e is ignored: without the library ERR_get_error below gives 0, which would otherwise
  // read as no error at all.
  const char* why = kestrix::dynlib::FailureText(KX_DYNLIB_FROM());
  std::strncpy(buf, why, len - 1);
  // strncpy adds no terminator when the text fills the space, so the last byte is set here. With
  // len 12, a text starting "cannot load libcrypto" is cut to the 11 characters "cannot load" and
  // then ended; with len 1 the result is an empty string.
  buf[len - 1] = '\0';
}
// The arguments are return type, name, fallback, parameters and the same parameters as passed on.
// A signature that disagrees with the OpenSSL header does not compile. The fallback must be what
// callers already take for failure: mostly 0 or nullptr, but -1 for BN_bn2binpad and
// EVP_DecodeBlock, where 0 could be a length, and NID_undef for type queries. Output buffers stay
// unwritten then, so results such as that of RAND_bytes must be checked. Some names are reached
// through header macros: OPENSSL_free becomes CRYPTO_free, and the typed sk_ calls become
// OPENSSL_sk_ ones.
KX_FORWARD(unsigned long, ERR_get_error, 0, (void), ())
KX_FORWARD_VOID(ERR_clear_error, (void), ())

KX_FORWARD(int, ASN1_TIME_to_tm, 0, (const ASN1_TIME* s, struct tm* tm), (s, tm))

KX_FORWARD(long, BIO_ctrl, 0, (BIO* b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
KX_FORWARD(int, BIO_free, 0, (BIO* b), (b))
KX_FORWARD_VOID(BIO_free_all, (BIO* b), (b))
KX_FORWARD(BIO*, BIO_new, nullptr, (const BIO_METHOD* type), (type))
KX_FORWARD(BIO*, BIO_new_mem_buf, nullptr, (const void* buf, int len), (buf, len))
KX_FORWARD(const BIO_METHOD*, BIO_s_mem, nullptr, (void), ())

KX_FORWARD(int, BN_add_word, 0, (BIGNUM* a, BN_ULONG w), (a, w))
KX_FORWARD(BIGNUM*, BN_bin2bn, nullptr, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
KX_FORWARD(int, BN_bn2binpad, -1, (const BIGNUM* a, unsigned char* to, int tolen), (a, to, tolen))
KX_FORWARD(BIGNUM*, BN_dup, nullptr, (const BIGNUM* a), (a))
KX_FORWARD_VOID(BN_free, (BIGNUM* a), (a))
KX_FORWARD(BIGNUM*, BN_new, nullptr, (void), ())
KX_FORWARD(int, BN_sub_word, 0, (BIGNUM* a, BN_ULONG w), (a, w))

KX_FORWARD_VOID(CRYPTO_free, (void* p, const char* file, int line), (p, file, line))

KX_FORWARD_VOID(ECDSA_SIG_free, (ECDSA_SIG* sig), (sig))
KX_FORWARD(const BIGNUM*, ECDSA_SIG_get0_r, nullptr, (const ECDSA_SIG* sig), (sig))
KX_FORWARD(const BIGNUM*, ECDSA_SIG_get0_s, nullptr, (const ECDSA_SIG* sig), (sig))
KX_FORWARD(int, ECDSA_sign, 0,
           (int type, const unsigned char* dgst, int dgstlen, unsigned char* sig, unsigned int* siglen, EC_KEY* key),
           (type, dgst, dgstlen, sig, siglen, key))
KX_FORWARD(int, ECDSA_size, 0, (const EC_KEY* key), (key))
KX_FORWARD(ECDSA_SIG*, d2i_ECDSA_SIG, nullptr, (ECDSA_SIG** a, const unsigned char** in, long len), (a, in, len))

KX_FORWARD_VOID(EC_GROUP_free, (EC_GROUP* g), (g))
KX_FORWARD(int, EC_GROUP_get_order, 0, (const EC_GROUP* g, BIGNUM* order, BN_CTX* ctx), (g, order, ctx))
KX_FORWARD(EC_GROUP*, EC_GROUP_new_by_curve_name, nullptr, (int nid), (nid))
KX_FORWARD_VOID(EC_KEY_free, (EC_KEY* key), (key))
KX_FORWARD(EC_KEY*, EC_KEY_new_by_curve_name, nullptr, (int nid), (nid))
KX_FORWARD(int, EC_KEY_set_private_key, 0, (EC_KEY* key, const BIGNUM* prv), (key, prv))
KX_FORWARD(int, EC_KEY_set_public_key, 0, (EC_KEY* key, const EC_POINT* pub), (key, pub))
KX_FORWARD_VOID(EC_POINT_free, (EC_POINT* p), (p))
KX_FORWARD(int, EC_POINT_mul, 0,
           (const EC_GROUP* g, EC_POINT* r, const BIGNUM* n, const EC_POINT* q, const BIGNUM* m, BN_CTX* ctx),
           (g, r, n, q, m, ctx))
KX_FORWARD(EC_POINT*, EC_POINT_new, nullptr, (const EC_GROUP* g), (g))

KX_FORWARD(int, EVP_DecodeBlock, -1, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
KX_FORWARD(int, EVP_EncodeBlock, 0, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
KX_FORWARD(int, EVP_Digest, 0,
           (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
           (data, count, md, size, type, impl))
KX_FORWARD(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
KX_FORWARD(int, EVP_DigestUpdate, 0, (EVP_MD_CTX* ctx, const void* d, size_t n), (ctx, d, n))
KX_FORWARD(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
KX_FORWARD(int, EVP_DigestSign, 0,
           (EVP_MD_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen),
           (ctx, sig, siglen, tbs, tbslen))
KX_FORWARD(int, EVP_DigestSignInit, 0,
           (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
           (ctx, pctx, type, e, pkey))
KX_FORWARD_VOID(EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
KX_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (void), ())
KX_FORWARD_VOID(EVP_PKEY_free, (EVP_PKEY* pkey), (pkey))
KX_FORWARD(int, EVP_PKEY_get_bn_param, 0, (const EVP_PKEY* pkey, const char* key, BIGNUM** bn), (pkey, key, bn))
KX_FORWARD(int, EVP_PKEY_get_utf8_string_param, 0,
           (const EVP_PKEY* pkey, const char* key, char* str, size_t max, size_t* out), (pkey, key, str, max, out))
KX_FORWARD(const EVP_MD*, EVP_sha1, nullptr, (void), ())
KX_FORWARD(const EVP_MD*, EVP_sha256, nullptr, (void), ())
KX_FORWARD(EVP_PKEY*, d2i_PrivateKey, nullptr, (int type, EVP_PKEY** a, const unsigned char** pp, long len),
           (type, a, pp, len))

KX_FORWARD(unsigned char*, HMAC, nullptr,
           (const EVP_MD* md, const void* key, int keylen, const unsigned char* d, size_t n, unsigned char* out,
            unsigned int* outlen),
           (md, key, keylen, d, n, out, outlen))

KX_FORWARD(const char*, OBJ_nid2sn, nullptr, (int n), (n))
KX_FORWARD(int, OBJ_obj2nid, NID_undef, (const ASN1_OBJECT* o), (o))

KX_FORWARD(int, OPENSSL_sk_num, -1, (const OPENSSL_STACK* sk), (sk))
KX_FORWARD_VOID(OPENSSL_sk_pop_free, (OPENSSL_STACK* sk, OPENSSL_sk_freefunc fn), (sk, fn))
KX_FORWARD(void*, OPENSSL_sk_value, nullptr, (const OPENSSL_STACK* sk, int i), (sk, i))

KX_FORWARD_VOID(OSSL_LIB_CTX_free, (OSSL_LIB_CTX* ctx), (ctx))
KX_FORWARD(OSSL_LIB_CTX*, OSSL_LIB_CTX_new, nullptr, (void), ())
KX_FORWARD(OSSL_PROVIDER*, OSSL_PROVIDER_load, nullptr, (OSSL_LIB_CTX* ctx, const char* name), (ctx, name))

KX_FORWARD(int, PEM_read_bio, 0, (BIO* bp, char** name, char** header, unsigned char** data, long* len),
           (bp, name, header, data, len))
KX_FORWARD(X509*, PEM_read_bio_X509, nullptr, (BIO* bp, X509** x, pem_password_cb* cb, void* u), (bp, x, cb, u))
KX_FORWARD(int, PEM_write_bio_EC_PUBKEY, 0, (BIO* bp, const EC_KEY* key), (bp, key))
KX_FORWARD(int, PEM_write_bio_X509, 0, (BIO* bp, const X509* x), (bp, x))

KX_FORWARD(const ASN1_ITEM*, PKCS12_SAFEBAGS_it, nullptr, (void), ())
KX_FORWARD_VOID(PKCS12_SAFEBAG_free, (PKCS12_SAFEBAG* bag), (bag))
KX_FORWARD(X509*, PKCS12_SAFEBAG_get1_cert, nullptr, (const PKCS12_SAFEBAG* bag), (bag))
KX_FORWARD(int, PKCS12_SAFEBAG_get_bag_nid, NID_undef, (const PKCS12_SAFEBAG* bag), (bag))
KX_FORWARD(int, PKCS12_SAFEBAG_get_nid, NID_undef, (const PKCS12_SAFEBAG* bag), (bag))
KX_FORWARD_VOID(PKCS12_free, (PKCS12* p12), (p12))
KX_FORWARD(void*, PKCS12_item_decrypt_d2i_ex, nullptr,
           (const X509_ALGOR* algor, const ASN1_ITEM* it, const char* pass, int passlen, const ASN1_OCTET_STRING* oct,
            int zbuf, OSSL_LIB_CTX* libctx, const char* propq),
           (algor, it, pass, passlen, oct, zbuf, libctx, propq))
KX_FORWARD(int, PKCS12_mac_present, 0, (const PKCS12* p12), (p12))
KX_FORWARD(STACK_OF(PKCS7)*, PKCS12_unpack_authsafes, nullptr, (const PKCS12* p12), (p12))
KX_FORWARD(STACK_OF(PKCS12_SAFEBAG)*, PKCS12_unpack_p7data, nullptr, (PKCS7* p7), (p7))
KX_FORWARD(int, PKCS12_verify_mac, 0, (PKCS12* p12, const char* pass, int passlen), (p12, pass, passlen))
KX_FORWARD(PKCS12*, d2i_PKCS12, nullptr, (PKCS12** a, const unsigned char** in, long len), (a, in, len))
KX_FORWARD_VOID(PKCS7_free, (PKCS7* p7), (p7))
KX_FORWARD(PKCS7*, d2i_PKCS7, nullptr, (PKCS7** a, const unsigned char** in, long len), (a, in, len))

KX_FORWARD(int, RAND_bytes, 0, (unsigned char* buf, int num), (buf, num))

KX_FORWARD(unsigned char*, SHA256, nullptr, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
KX_FORWARD(int, SHA256_Init, 0, (SHA256_CTX* c), (c))
KX_FORWARD(int, SHA256_Update, 0, (SHA256_CTX* c, const void* d, size_t n), (c, d, n))
KX_FORWARD(int, SHA256_Final, 0, (unsigned char* md, SHA256_CTX* c), (md, c))

KX_FORWARD(X509_NAME*, X509_NAME_dup, nullptr, (const X509_NAME* n), (n))
KX_FORWARD_VOID(X509_NAME_free, (X509_NAME* n), (n))
KX_FORWARD(int, X509_NAME_print_ex, -1, (BIO* out, const X509_NAME* n, int indent, unsigned long flags),
           (out, n, indent, flags))
KX_FORWARD_VOID(X509_free, (X509* x), (x))
KX_FORWARD(const ASN1_TIME*, X509_get0_notAfter, nullptr, (const X509* x), (x))
KX_FORWARD(const ASN1_TIME*, X509_get0_notBefore, nullptr, (const X509* x), (x))
KX_FORWARD(X509_NAME*, X509_get_issuer_name, nullptr, (const X509* x), (x))
KX_FORWARD(EVP_PKEY*, X509_get_pubkey, nullptr, (X509* x), (x))
KX_FORWARD(int, X509_get_signature_info, 0, (X509* x, int* mdnid, int* pknid, int* secbits, uint32_t* flags),
           (x, mdnid, pknid, secbits, flags))
KX_FORWARD(int, X509_get_signature_nid, NID_undef, (const X509* x), (x))
KX_FORWARD(X509_NAME*, X509_get_subject_name, nullptr, (const X509* x), (x))
KX_FORWARD(int, X509_up_ref, 0, (X509* x), (x))
KX_FORWARD(X509*, d2i_X509, nullptr, (X509** a, const unsigned char** in, long len), (a, in, len))

}  // extern "C"

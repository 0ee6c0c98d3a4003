#include "internal/cryptolib/linkedsha256.h"

// Renamed copies of OpenSSL's own, made from libcrypto.a when the program is
// built (see CMakeLists.txt).
extern "C" {
int kx_linked_SHA256_Init(SHA256_CTX* c);
int kx_linked_SHA256_Update(SHA256_CTX* c, const void* data, std::size_t n);
int kx_linked_SHA256_Final(unsigned char* md, SHA256_CTX* c);
void kx_linked_OPENSSL_cpuid_setup();
}

namespace kestrix::cryptolib {

void LinkedSHA256::SetUpCPU() { kx_linked_OPENSSL_cpuid_setup(); }

LinkedSHA256::LinkedSHA256() { kx_linked_SHA256_Init(&ctx_); }

void LinkedSHA256::Update(const void* data, std::size_t n) { kx_linked_SHA256_Update(&ctx_, data, n); }

std::string LinkedSHA256::Sum() {
  unsigned char md[SHA256_DIGEST_LENGTH];
  kx_linked_SHA256_Final(md, &ctx_);
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

}  // namespace kestrix::cryptolib

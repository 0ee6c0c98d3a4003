// libcrypto is opened on first use, not when the program starts; the
// functions the program calls reach it through our forwarders.
#include "internal/cryptolib/cryptolib.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_Init and the rest, as the self-hash uses them

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>

namespace kestrix::cryptolib {
namespace {

bool cryptoMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libcrypto.so.3") != std::string::npos) return true;
  }
  return false;
}

std::string hex(const unsigned char* md, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[md[i] >> 4];
    s += digits[md[i] & 15];
  }
  return s;
}

TEST(CryptoLibrary, OpenedOnFirstUseAndForwarded) {
  EXPECT_FALSE(cryptoMapped()) << "libcrypto is mapped before any use";
  ASSERT_FALSE(LoadCrypto()) << LoadCrypto().Message();
  EXPECT_TRUE(cryptoMapped());

  const std::string abc = "abc";
  const std::string want = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  ASSERT_EQ(EVP_Digest(abc.data(), abc.size(), md, &len, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(hex(md, len), want);

  // The digest's own functions, as the self-hash calls them, in two pieces.
  SHA256_CTX ctx;
  ASSERT_EQ(SHA256_Init(&ctx), 1);
  SHA256_Update(&ctx, "a", 1);
  SHA256_Update(&ctx, "bc", 2);
  ASSERT_EQ(SHA256_Final(md, &ctx), 1);
  EXPECT_EQ(hex(md, SHA256_DIGEST_LENGTH), want);
}

}  // namespace
}  // namespace kestrix::cryptolib

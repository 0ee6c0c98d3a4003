// libcrypto is opened on first use, not when the program starts; the
// functions the program calls reach it through our forwarders.
#include "internal/cryptolib/cryptolib.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_Init and the rest, as the self-hash uses them

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/dynlib/loaded.h"
#include "internal/testutil/programrun.h"
#include "internal/testutil/process.h"

namespace kestrix::cryptolib {
namespace {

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
  EXPECT_EQ(dynlib::LoadedCopies("libcrypto.so.3"), 0) << "libcrypto is mapped before any use";
  ASSERT_FALSE(LoadCrypto()) << LoadCrypto().Message();
  EXPECT_EQ(dynlib::LoadedCopies("libcrypto.so.3"), 1);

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

// libcurl brings libssl, which needs libcrypto.so.3: the loader must find
// the one already opened, so that the process has one OpenSSL.
TEST(CryptoLibrary, LibrariesOpenedLaterShareTheOneCopy) {
  ASSERT_FALSE(LoadCrypto()) << LoadCrypto().Message();
  void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(ssl, nullptr) << ::dlerror();
  EXPECT_EQ(dynlib::LoadedCopies("libcrypto.so.3"), 1);
  void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(crypto, nullptr);
  // What libssl's calls reach is what ours forward to.
  void* fromSSL = ::dlsym(ssl, "EVP_sha256");
  EXPECT_EQ(fromSSL, ::dlsym(crypto, "EVP_sha256"));
  EXPECT_EQ(reinterpret_cast<const EVP_MD* (*)()>(fromSSL)(), EVP_sha256());
  ::dlclose(crypto);
  ::dlclose(ssl);
}

class ProgramWithoutLibcrypto : public testutil::ProgramRun {
 protected:
  ProgramWithoutLibcrypto() : ProgramRun("kx-cryptolib-") {}
};

// The program starts without libcrypto; what needs it fails with the reason
// instead of a made-up result (the document names the program's SHA-256).
TEST_F(ProgramWithoutLibcrypto, StartsAndAScanNamesThePackage) {
  if (::getuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare to hide libcrypto";
  }
  ASSERT_FALSE(LoadCrypto()) << LoadCrypto().Message();
  const auto libs = dynlib::LoadedPaths("libcrypto.so.3");
  ASSERT_EQ(libs.size(), 1u);
  const std::string& lib = libs[0];
  const std::string prog = testutil::ShellQuote(testutil::ProgramPath());
  const std::string dir = testutil::ShellQuote(dir_.string());
  auto r = testutil::RunShell("cd " + dir + " && mkdir empty && unshare -m sh -c 'mount --bind /dev/null " +
                              testutil::ShellQuote(lib) + " && " + prog + " --version && echo version=$? && " + prog +
                              " directory --path empty -o out.json; echo scan=$?' 2>&1");
  if (r.out.find("mount:") != std::string::npos || r.out.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << r.out;
  }
  EXPECT_THAT(r.out, ::testing::HasSubstr("version=0")) << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr("cannot hash /proc/self/exe: cannot load libcrypto.so.3 (Debian package "
                                          "libssl3): "))
      << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr("scan=1")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.json"));
}

}  // namespace
}  // namespace kestrix::cryptolib

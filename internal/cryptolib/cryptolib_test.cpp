// libcrypto is opened on first use, not when the program starts; the
// functions the program calls reach it through our forwarders.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA256_Init and the rest, as the self-hash uses them

#include "internal/cryptolib/cryptolib.h"
#include "internal/cryptolib/linkedsha256.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/common/hash.h"
#include "internal/dynlib/loaded.h"
#include "internal/testutil/programrun.h"
#include "internal/testutil/process.h"

namespace kestrix::cryptolib {
namespace {

// OpenSSL's digests come as unsigned bytes.
std::string hex(const unsigned char* md, unsigned n) { return Hex({reinterpret_cast<const char*>(md), n}); }

constexpr const char* kAbcSHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// data's SHA-256 through the shared library's EVP interface, in hex; "" when it fails.
std::string evpSHA256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return hex(md, len);
}

TEST(CryptoLibrary, OpenedOnFirstUseAndForwarded) {
  EXPECT_EQ(dynlib::LoadedCopies("libcrypto.so.3"), 0) << "libcrypto is mapped before any use";
  ASSERT_FALSE(LoadCrypto()) << LoadCrypto().Message();
  EXPECT_EQ(dynlib::LoadedCopies("libcrypto.so.3"), 1);

  EXPECT_EQ(evpSHA256("abc"), kAbcSHA256);

  // The digest's own functions, as the self-hash calls them, in two pieces.
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  ASSERT_EQ(SHA256_Init(&ctx), 1);
  SHA256_Update(&ctx, "a", 1);
  SHA256_Update(&ctx, "bc", 2);
  ASSERT_EQ(SHA256_Final(md, &ctx), 1);
  EXPECT_EQ(hex(md, SHA256_DIGEST_LENGTH), kAbcSHA256);
}

// The copy linked into the program gives OpenSSL's sums, in any pieces,
// without opening the shared library.
TEST(LinkedSHA256, KnownSumsWithoutTheSharedLibrary) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string data;
    std::size_t piece;
    std::string want;
  } cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 64,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Pieces that are not whole blocks, then one large enough for the
      // multi-block paths.
      {million, 1000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {million, 999999, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    LinkedSHA256 h;
    for (std::size_t at = 0; at < c.data.size(); at += c.piece) {
      h.Update(c.data.data() + at, std::min(c.piece, c.data.size() - at));
    }
    const std::string md = h.Sum();
    EXPECT_EQ(Hex(md), c.want)
        << c.data.size() << " bytes in pieces of " << c.piece;
  }
  EXPECT_EQ(dynlib::LoadedCopies("libcrypto.so.3"), 0);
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

// A run's worker abandoned at its time limit may still be hashing while the
// process exits. An exit handler registered before libcrypto is opened runs
// after any that OpenSSL registers, as such a worker would: OpenSSL must
// still work there.
TEST(CryptoLibraryDeathTest, StillWorksWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process that never opened libcrypto
  EXPECT_EXIT(
      {
        std::atexit(+[] { ::_exit(evpSHA256("abc") == kAbcSHA256 ? 7 : 8); });
        if (LoadCrypto()) ::_exit(9);
        if (evpSHA256("x").empty()) ::_exit(10);  // OpenSSL started, as a worker's first hash does
        std::exit(0);
      },
      testing::ExitedWithCode(7), "");
}

class ProgramWithoutLibcrypto : public testutil::ProgramRun {
 protected:
  ProgramWithoutLibcrypto() : ProgramRun("kx-cryptolib-") {}

  void SetUp() override {
    ProgramRun::SetUp();
    if (IsSkipped()) return;
    if (::getuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs root and unshare to hide libcrypto";
    }
    ASSERT_FALSE(LoadCrypto()) << LoadCrypto().Message();
    const auto libs = dynlib::LoadedPaths("libcrypto.so.3");
    ASSERT_EQ(libs.size(), 1u);
    lib_ = libs[0];
    auto probe = testutil::RunShell("unshare -m mount --bind /dev/null " + testutil::ShellQuote(lib_) + " 2>&1");
    if (probe.status != 0) GTEST_SKIP() << "cannot make a mount namespace here: " << probe.out;
  }

  // The program's output, run with args in dir_ where libcrypto.so.3 is an
  // empty file; "status=N" at the end.
  std::string runHidden(const std::string& args) {
    using testutil::ShellQuote;
    const std::string inner = "mount --bind /dev/null " + ShellQuote(lib_) + " && " +
                              ShellQuote(testutil::ProgramPath()) + " " + args + "; echo status=$?";
    auto r = testutil::RunShell("cd " + ShellQuote(dir_.string()) + " && unshare -m sh -c " + ShellQuote(inner) + " 2>&1");
    return r.out;
  }

  std::string lib_;
};

// The program starts without libcrypto, and a scan that needs nothing of it
// but the program's own SHA-256 succeeds; what needs it fails with the
// reason instead of a made-up result.
TEST_F(ProgramWithoutLibcrypto, StartsAndAScanNamesThePackage) {
  const std::string why = "cannot load libcrypto.so.3 (Debian package libssl3): ";
  std::filesystem::create_directory(dir_ / "empty");
  EXPECT_THAT(runHidden("--version"), ::testing::HasSubstr("status=0"));
  std::string out = runHidden("directory --path empty -o out.json");
  EXPECT_THAT(out, ::testing::HasSubstr("status=0")) << out;
  std::ifstream doc(dir_ / "out.json");
  std::stringstream text;
  text << doc.rdbuf();
  std::ifstream self(testutil::ProgramPath(), std::ios::binary);
  std::stringstream bytes;
  bytes << self.rdbuf();
  const std::string program = bytes.str();
  unsigned char md[SHA256_DIGEST_LENGTH];
  ASSERT_NE(::SHA256(reinterpret_cast<const unsigned char*>(program.data()), program.size(), md), nullptr);
  EXPECT_THAT(text.str(), ::testing::HasSubstr(hex(md, sizeof md)));

  // A jar's digest cannot be left out of its component: the run stops, but
  // says why.
  std::filesystem::create_directory(dir_ / "app");
  const std::string manifest = "Manifest-Version: 1.0\nImplementation-Title: demo\nImplementation-Version: 1.2.3\n";
  struct archive* w = archive_write_new();
  archive_write_set_format_zip(w);
  ASSERT_EQ(archive_write_open_filename(w, (dir_ / "app" / "demo.jar").c_str()), ARCHIVE_OK);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "META-INF/MANIFEST.MF");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(manifest.size()));
  ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
  archive_write_data(w, manifest.data(), manifest.size());
  archive_entry_free(e);
  archive_write_close(w);
  archive_write_free(w);
  out = runHidden("directory --path app -o out.json");
  EXPECT_THAT(out, ::testing::HasSubstr(why)) << out;
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("status=0"))) << out;
}

}  // namespace
}  // namespace kestrix::cryptolib

/*
 * Computes SHA-1, SHA-256 and HMAC-SHA256 through OpenSSL and returns the raw digest bytes. The
 * one-shot functions go through Digest, while Hasher keeps an OpenSSL context for data that comes
 * in pieces, and HashFile feeds one from a descriptor. A failure inside OpenSSL ends the process
 * through DigestFailed; file errors and cancellation go back to the caller in the Result.
 */
#include "internal/common/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "internal/common/fs.h"
#include "internal/cryptolib/cryptolib.h"

namespace kestrix {
namespace {

const EVP_MD* Md(HashAlgorithm a) { return a == HashAlgorithm::SHA1 ? EVP_sha1() : EVP_sha256(); }

// OpenSSL fails here only when out of memory or when libcrypto cannot be
// opened; there is no sound way on, but the second must say why.
[[noreturn]] void DigestFailed() {
  if (Error why = cryptolib::LoadCrypto()) std::fprintf(stderr, "%s\n", why.Message().c_str());
  std::abort();
}

std::string Digest(HashAlgorithm a, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, Md(a), nullptr) != 1) DigestFailed();
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes into kHex.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string SHA1(std::string_view data) { return Digest(HashAlgorithm::SHA1, data); }
std::string SHA256(std::string_view data) { return Digest(HashAlgorithm::SHA256, data); }

std::string HMACSHA256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A null key pointer with length 0 is refused by some OpenSSL builds.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key.data());
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &len)) {
    DigestFailed();
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

struct Hasher::State {
  // Kept beside the context because Sum needs it to start the next digest.
  const EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->md = Md(algorithm);
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) != 1) DigestFailed();
}

// Defaulted here because unique_ptr needs the full definition of State to delete it. A moved-from
// Hasher has no State and must be assigned to before it is used again.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(std::string_view data) {
  if (!data.empty() && EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) DigestFailed();
}

std::string Hasher::Sum() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, md, &len) != 1) DigestFailed();
  // A finished context takes no more data until it is initialised again, so this is what lets
  // Update follow Sum.
  if (EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) != 1) DigestFailed();
  return std::string(reinterpret_cast<const char*>(md), len);
}

Result<std::string> HashFile(HashAlgorithm algorithm, const std::string& path, const Context* ctx) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  Hasher h(algorithm);
  // Left uninitialised: zero-filling a large buffer costs more than hashing a
  // small file.
  constexpr std::size_t kBuf = 256 << 10;
  auto buf = std::make_unique_for_overwrite<char[]>(kBuf);
  for (;;) {
    // Checked before each read, the first included, so a context that is already cancelled stops
    // even an empty file.
    if (ctx && ctx->Done()) {
      ::close(fd);
      return ctx->Err();
    }
    ssize_t n = ::read(fd, buf.get(), kBuf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    if (n == 0) break;
    // Only the n bytes just read are passed on; the rest of the buffer is uninitialised or left
    // from an earlier block.
    h.Update(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return h.Sum();
}

}  // namespace kestrix

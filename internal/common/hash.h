#pragma once
// Message digests and keyed hashes through OpenSSL, for file hashes in the
// document and for request signing. Digests are raw bytes; Hex turns them
// into lower-case text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/common/context.h"
#include "internal/common/result.h"

namespace kestrix {

enum class HashAlgorithm { SHA1, SHA256 };

// Lower-case hexadecimal text of bytes.
std::string Hex(std::string_view bytes);

// One-shot digests (20 and 32 raw bytes).
std::string SHA1(std::string_view data);
std::string SHA256(std::string_view data);
// HMAC-SHA256 of data under key (32 raw bytes).
std::string HMACSHA256(std::string_view key, std::string_view data);

// Incremental digest: feed Update as the data comes, read Sum once.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(std::string_view data);
  // The digest of everything fed so far; the hasher starts over afterwards.
  std::string Sum();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Digest of a host file, read in blocks so large files stay out of memory.
// Stops with the context's error when it is cancelled between blocks.
Result<std::string> HashFile(HashAlgorithm algorithm, const std::string& path, const Context* ctx = nullptr);

}  // namespace kestrix

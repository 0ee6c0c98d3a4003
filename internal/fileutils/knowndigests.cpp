/*
 * Keeps a process-wide map from file contents to SHA-256 text. One mutex guards each lookup and
 * insert, so scanners on several threads can share it.
 */
#include "internal/fileutils/knowndigests.h"

#include <mutex>
#include <unordered_map>

namespace kestrix::fileutils {

namespace {

// Go executables of one tree are hundreds at most; this bounds what a
// process that scans many trees keeps.
constexpr std::size_t kMaxKept = 4096;

struct keyHash {
  std::size_t operator()(const ContentsKey& k) const {
    // Size is left out of the hash only; equality still compares it.
    std::uint64_t h = k.Device * 0x9E3779B97F4A7C15ull ^ k.Inode;
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.ChangeTimeNs);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct kept {
  std::mutex mu;
  std::unordered_map<ContentsKey, std::string, keyHash> sums;
};

kept& keptSums() {
  static kept k;
  return k;
}

}  // namespace

std::optional<ContentsKey> ContentsKeyOf(const FileInfo& info) {
  // Inode 0 stands for no inode; such files would share keys.
  if (info.Inode == 0) return std::nullopt;
  return ContentsKey{info.Device, info.Inode, info.Size, info.ChangeTimeNs};
}

void RememberSHA256(const ContentsKey& key, std::string hex) {
  kept& k = keptSums();
  std::lock_guard<std::mutex> lock(k.mu);
  // At 4096 entries new keys are dropped, but a kept key may still be updated.
  if (k.sums.size() >= kMaxKept && !k.sums.contains(key)) return;
  k.sums.insert_or_assign(key, std::move(hex));
}

std::optional<std::string> KnownSHA256(const ContentsKey& key) {
  kept& k = keptSums();
  std::lock_guard<std::mutex> lock(k.mu);
  auto it = k.sums.find(key);
  if (it == k.sums.end()) return std::nullopt;
  // Returns a copy, made while the lock is held.
  return it->second;
}

}  // namespace kestrix::fileutils

#pragma once
// SHA-256 sums that one reader of a file worked out on its way, kept for a
// later reader of the same contents: the executable scanner reads every
// candidate whole, and the Go executable collector needs the sum of those it
// is handed, which it would otherwise read whole once more.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/common/fs.h"

namespace kestrix::fileutils {

// What names one file's contents: device, inode, size and the time its
// inode last changed (any write changes it).
struct ContentsKey {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ChangeTimeNs = 0;
  bool operator==(const ContentsKey&) const = default;
};

// None for a file the source gives no inode for.
std::optional<ContentsKey> ContentsKeyOf(const FileInfo& info);

// Keeps the lower-case hexadecimal sum of the contents; a bounded number of
// sums is kept, later ones are dropped.
void RememberSHA256(const ContentsKey& key, std::string hex);
// The sum kept for those contents, if any.
std::optional<std::string> KnownSHA256(const ContentsKey& key);

}  // namespace kestrix::fileutils

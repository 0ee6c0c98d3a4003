/*
 * Stores many paths compactly: the characters go into large shared blocks and a small fixed-size
 * entry per path goes into chunks. push_back asks room for a place in a block, copies the path
 * there and records block, offset and length, from which BaseName later rebuilds a view. Blocks
 * are not moved as the list grows, so such views hold until the list is cleared, assigned to or
 * destroyed.
 */
#include "internal/dirwalk/filelist.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kestrix::dirwalk {
namespace {

constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kMaxBlock = std::size_t{4} << 20;

// The counter is shared by all lists and atomic, so two lists do not get the same stamp even when
// made on different threads.
std::uint64_t nextStamp() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

FileList::FileList() : stamp_(nextStamp()) {}

FileList::FileList(std::initializer_list<std::string_view> paths) : FileList() {
  for (std::string_view p : paths) push_back(p);
}

FileList::FileList(const std::vector<std::string>& paths) : FileList() {
  for (const auto& p : paths) push_back(p);
}

FileList::FileList(const FileList& other) : FileList() {
  for (std::string_view p : other) push_back(p);
}

FileList::FileList(FileList&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      blockUsed_(other.blockUsed_),
      blockSize_(other.blockSize_),
      fill_(other.fill_),
      chunks_(std::move(other.chunks_)),
      size_(other.size_),
      stamp_(nextStamp()) {
  // Moving the vectors leaves the source's counters as they were; clear resets them so that it is
  // a usable empty list.
  other.clear();
}

FileList& FileList::operator=(const FileList& other) {
  if (this != &other) {
    // Copying first means that a failed allocation leaves this list unchanged.
    FileList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FileList& FileList::operator=(FileList&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    blockUsed_ = other.blockUsed_;
    blockSize_ = other.blockSize_;
    fill_ = other.fill_;
    chunks_ = std::move(other.chunks_);
    size_ = other.size_;
    stamp_ = nextStamp();
    other.clear();
  }
  return *this;
}

FileList::~FileList() = default;

void FileList::clear() {
  blocks_.clear();
  chunks_.clear();
  blockUsed_ = 0;
  blockSize_ = 0;
  fill_ = 0;
  size_ = 0;
  stamp_ = nextStamp();
}

void FileList::room(std::size_t n, std::uint16_t& block, std::uint32_t& off) {
  if (blocks_.empty() || blockSize_ - blockUsed_ < n) {
    if (blocks_.size() >= std::numeric_limits<std::uint16_t>::max()) throw std::length_error("file list too long");
    // Blocks double from 64 KiB up to 4 MiB. What is left of the old block is not used again.
    std::size_t next = blockSize_ == 0 ? kFirstBlock : std::min(kMaxBlock, blockSize_ * 2);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(n, next)));
    if (n > next) {
      // A path longer than a block gets one of its own; the block being
      // filled stays the one to fill.
      block = static_cast<std::uint16_t>(blocks_.size() - 1);
      off = 0;
      return;
    }
    fill_ = blocks_.size() - 1;
    blockSize_ = next;
    blockUsed_ = 0;
  }
  block = static_cast<std::uint16_t>(fill_);
  off = static_cast<std::uint32_t>(blockUsed_);
  blockUsed_ += n;
}

void FileList::push_back(std::string_view path) {
  if (path.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("path too long");
  // The second test matters after a failed push: if room threw once the chunk was added, the retry
  // finds it and does not add another.
  if ((size_ & (kEntriesPerChunk - 1)) == 0 && (size_ >> kEntryShift) == chunks_.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kEntriesPerChunk));
  }
  std::uint16_t block = 0;
  std::uint32_t off = 0;
  room(path.size(), block, off);
  auto slash = path.rfind('/');
  // For "/r/a/f" this is 6 - 4 - 1 = 1. A length that does not fit is stored as kLongBase, and
  // BaseName then searches for the slash again.
  std::size_t base = slash == std::string_view::npos ? path.size() : path.size() - slash - 1;
  Entry e{off, static_cast<std::uint32_t>(path.size()), block,
          base < kLongBase ? static_cast<std::uint16_t>(base) : kLongBase};
  std::memcpy(blocks_[block].get() + off, path.data(), path.size());
  chunks_[size_ >> kEntryShift][size_ & (kEntriesPerChunk - 1)] = e;
  ++size_;
}

std::string_view FileList::BaseName(std::size_t i) const {
  const Entry& e = entryAt(i);
  std::string_view p(blocks_[e.block].get() + e.off, e.len);
  if (e.baseLen != kLongBase) return p.substr(p.size() - e.baseLen);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool operator==(const FileList& a, const FileList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace kestrix::dirwalk

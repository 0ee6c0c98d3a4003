#pragma once
// The entries the reads of a lock file keep, and the texts they view.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/common/hugepages.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

// node_modules/a/node_modules/@s/b -> @s/b; a key without "node_modules/" is its own name.
inline std::string_view nameOfKey(std::string_view key) {
  auto at = key.rfind("node_modules/");
  return at == std::string_view::npos ? key : key.substr(at + std::string_view("node_modules/").size());
}

// Eight bytes of s from at on, zero-padded, as a number that orders as the
// texts do, so that most comparisons of the sort need not look at the texts.
inline std::uint64_t orderPrefix(std::string_view s, std::size_t at = 0) {
  std::uint64_t v = 0;
  if (at < s.size()) std::memcpy(&v, s.data() + at, std::min<std::size_t>(s.size() - at, 8));
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// One key of a map of entries; the texts view the lock file, the parsed
// document or the texts that had escapes. Small, so that the entries of a
// big file take few fresh pages: sizes of 32 bits (a text of 4 GiB or more
// does not make an entry) and the name as a place in the key.
struct Entry {
  // Eight bytes of the name that order as the name does (see sortEntries).
  std::uint64_t order = 0;
  const char* key = nullptr;
  const char* version = nullptr;
  std::uint32_t keySize = 0;
  std::uint32_t versionSize = 0;
  std::uint32_t nameAt = 0;
  // Place in the file, for repeated keys, above two flags: dev in the
  // lowest bit, link in the next.
  std::uint32_t seqDev = 0;

  static constexpr std::size_t kMaxSize = UINT32_MAX;
  static constexpr std::size_t kMaxSeq = UINT32_MAX >> 2;
  static constexpr std::uint32_t kDev = 1, kLink = 2;
  // Between a key and the name an entry gives itself (an alias, a
  // workspace folder): the name stays the key's end, the key stays apart
  // from other keys.
  static constexpr char kNamed = '\0';

  // False when a text or the place does not fit.
  bool Set(std::string_view k, std::size_t seq) {
    if (k.size() > kMaxSize || seq > kMaxSeq) return false;
    key = k.data();
    keySize = static_cast<std::uint32_t>(k.size());
    nameAt = static_cast<std::uint32_t>(k.size() - nameOfKey(k).size());
    seqDev = static_cast<std::uint32_t>(seq) << 2;
    order = orderPrefix(Name());
    return true;
  }
  // The key k, made of the entry's key, kNamed and its name from nameAt on;
  // the place and flags stay.
  bool SetNamed(std::string_view k, std::size_t at) {
    if (k.size() > kMaxSize) return false;
    key = k.data();
    keySize = static_cast<std::uint32_t>(k.size());
    nameAt = static_cast<std::uint32_t>(at);
    order = orderPrefix(Name());
    return true;
  }
  bool SetVersion(std::string_view v) {
    if (v.size() > kMaxSize) return false;
    version = v.data();
    versionSize = static_cast<std::uint32_t>(v.size());
    return true;
  }
  void SetDev(bool dev) { seqDev = (seqDev & ~kDev) | (dev ? kDev : 0u); }
  // A link to the entry whose key Version() then holds.
  void SetLink(bool link) { seqDev = (seqDev & ~kLink) | (link ? kLink : 0u); }
  // Moves the place on by n (the caller keeps it within kMaxSeq).
  void MoveSeq(std::size_t n) { seqDev += static_cast<std::uint32_t>(n) << 2; }

  std::string_view Key() const { return {key, keySize}; }
  // The key as the file has it, without a name of the entry's own.
  std::string_view Path() const {
    auto k = Key();
    return k.substr(0, std::min(k.find(kNamed), k.size()));
  }
  std::string_view Name() const { return Key().substr(nameAt); }
  std::string_view Version() const { return {version, versionSize}; }
  bool Dev() const { return (seqDev & kDev) != 0; }
  bool Link() const { return (seqDev & kLink) != 0; }
  std::uint32_t Seq() const { return seqDev >> 2; }
};
static_assert(sizeof(Entry) == 40);

// A big file's entries fill megabytes at once.
using Entries = std::vector<Entry, HugePageAllocator<Entry>>;

// The texts the entries view: of a file held whole, only its escaped
// strings need copies; of a file read in pieces, every text kept is copied
// into big blocks, since the piece it came from is soon overwritten.
class Texts {
 public:
  explicit Texts(std::string_view text) : text_(text) {}
  Texts() : streamed_(true) {}
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;
  ~Texts() {
    for (const auto& [at, size] : blocks_) hugepages::Free(at, size);
  }

  // v itself when it is part of the text held whole, else a copy kept here.
  std::string_view Keep(std::string_view v) {
    if (v.empty() || (v.data() >= text_.data() && v.data() + v.size() <= text_.data() + text_.size())) return v;
    if (!streamed_) return copies_.emplace_back(v);
    if (room_ < v.size()) {
      const std::size_t size = std::max(kBlock, v.size());
      next_ = static_cast<char*>(hugepages::Allocate(size));
      blocks_.emplace_back(next_, size);
      room_ = size;
    }
    std::memcpy(next_, v.data(), v.size());
    std::string_view kept(next_, v.size());
    next_ += v.size();
    room_ -= v.size();
    return kept;
  }

  // Of a file read in pieces: the next texts go to [at, at + room) until it
  // is full, a span of a block this or another Texts owns.
  void Start(char* at, std::size_t room) {
    next_ = at;
    room_ = room;
  }
  // A block from hugepages::Allocate(size), freed with the others.
  void Own(char* at, std::size_t size) { blocks_.emplace_back(at, size); }

  // Takes over the blocks of other, of a file read in pieces too, so that
  // the texts kept there live as long as these.
  void Adopt(Texts& other) {
    blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
    other.blocks_.clear();
    other.next_ = nullptr;
    other.room_ = 0;
  }

 private:
  // A block is one huge page: a lock file's names and versions are a tenth
  // of its text or less.
  static constexpr std::size_t kBlock = std::size_t{2} << 20;
  std::string_view text_;
  bool streamed_ = false;
  std::deque<std::string> copies_;
  std::vector<std::pair<char*, std::size_t>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

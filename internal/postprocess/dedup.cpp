#include "internal/postprocess/dedup.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "internal/common/context.h"
#include "internal/common/taskgroup.h"

namespace kestrix::postprocess {
namespace {

bool IsOSPackageType(const packageurl::PackageURLPtr& purl) {
  if (!purl || purl->Type.size() != 3) return false;
  const std::string_view t = purl->Type;
  return t == "rpm" || t == "deb" || t == "apk" || t == "bsd";
}

constexpr std::string_view kJar = ".jar";

// The two sides of the first ".jar" as views of s.
std::pair<std::string_view, std::string_view> splitAtFirstJar(std::string_view s) {
  auto i = s.find(kJar);
  if (i == std::string_view::npos) return {s, {}};
  return {s.substr(0, i), s.substr(i + kJar.size())};
}

// The key of f written into key, which is emptied first: one buffer serves
// a whole list.
void makeDeduplicationKey(const findings::PackageFinding& f, std::string& key) {
  key.clear();
  if (const auto& purl = f.GetPURL()) purl->AppendTo(key);
  if (key.empty()) key.append(f.GetName()).append("@").append(f.GetVersion());
  auto appendSource = [&](std::string_view src) {
    auto [before, after] = splitAtFirstJar(src);
    const std::size_t at = key.size();
    key.resize(at + 2 + before.size() + after.size());
    char* p = key.data() + at;
    *p++ = '-';
    p = std::copy(before.begin(), before.end(), p);
    *p++ = '-';
    std::copy(after.begin(), after.end(), p);
  };
  // The source path is read where it stands, not copied out.
  if (!f.WithPropertyValue(properties::SourcePathName(), appendSource)) appendSource({});
}

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint64_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// A key that is made only when a kept key of the same hash and size must be
// compared with it.
class LazyKey {
 public:
  LazyKey(const findings::PackageFinding& f, std::string& buf) : f_(&f), buf_(&buf) {}
  explicit LazyKey(std::string_view made) : made_(made), ready_(true) {}
  std::string_view get() {
    if (!ready_) {
      makeDeduplicationKey(*f_, *buf_);
      made_ = *buf_;
      ready_ = true;
    }
    return made_;
  }

 private:
  const findings::PackageFinding* f_ = nullptr;
  std::string* buf_ = nullptr;
  std::string_view made_;
  bool ready_ = false;
};

// In a key's size: the finding has nested packages or is an operating-system
// package, so that keeping it takes more than its slot.
constexpr std::uint32_t kNotPlain = 1u << 31;

// Shorter lists are de-duplicated on the caller's thread: starting helpers
// costs more than they save.
constexpr std::size_t kParallelFindings = kParallelDeduplication;
constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kMaxRanges = 2 * kMaxWorkers;
// Findings whose keys one worker makes at a time.
constexpr std::size_t kChunk = 1024;
// How far ahead of the insert the table slot is fetched.
constexpr std::size_t kAhead = 8;

// The slots for n keys in a table of `slots` now (0 for none): up to three
// quarters of them are taken.
std::size_t slotsFor(std::size_t n, std::size_t slots) {
  std::size_t want = std::max<std::size_t>(64, slots);
  while (n * 4 > want * 3) want *= 2;
  return want;
}

}  // namespace

// 64 bits of a multiply-fold hash over 8-byte words, folded to 32.
std::uint32_t SeenKeys::Hash(std::string_view key) {
  constexpr std::uint64_t k1 = 0xa0761d6478bd642fULL, k2 = 0xe7037ed1a0b428dbULL, k3 = 0x8ebc6af09c88c6e3ULL;
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t seed = k1 ^ n;
  while (n > 16) {
    seed = mix(load64(p) ^ k2, load64(p + 8) ^ seed);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    const auto c = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    a = (c(0) << 16) | (c(n >> 1) << 8) | c(n - 1);
  }
  const std::uint64_t h = mix(a ^ k2, b ^ seed ^ k3);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

struct TableAccess {
  using Slot = SeenKeys::Slot;

  // Whether the key in s is key; an owner's key is made again in scratch.
  static bool same(const Slot& s, std::string_view key, std::string& scratch) {
    if (s.size & SeenKeys::kKeptText) return std::string_view(static_cast<const char*>(s.ref), s.keySize()) == key;
    makeDeduplicationKey(*static_cast<const findings::PackageFinding*>(s.ref), scratch);
    return scratch == key;
  }

  // Insert for a key of known hash and size (without kNotPlain): owner is
  // kept in the slot, or the text when owner is null.
  static bool insert(SeenKeys& t, std::uint32_t h, std::uint32_t size, const findings::PackageFinding* owner,
                     LazyKey& key) {
    t.Reserve(t.count_ + 1);
    const std::size_t mask = t.slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = t.slots_[i];
      if (s.ref == nullptr) {
        if (owner != nullptr) {
          s = {owner, size, h};
        } else {
          std::string_view kept = t.keep(key.get());
          s = {kept.data(), static_cast<std::uint32_t>(kept.size()) | SeenKeys::kKeptText, h};
        }
        ++t.count_;
        return true;
      }
      if (s.hash == h && s.keySize() == size && same(s, key.get(), t.ownerKey_)) return false;
    }
  }

  static void prefetch(const SeenKeys& t, std::uint32_t h) {
    __builtin_prefetch(t.slots_.data() + (h & (t.slots_.size() - 1)), 1);
  }

  enum class Claim { kNew, kMet, kDeferred };

  // Insert within the slots [.., end) of the key's home range, which no
  // other thread writes: a probe that would run past end is deferred to the
  // ordered insert once all ranges are done.
  static Claim claim(SeenKeys& t, std::uint32_t h, std::uint32_t size, const findings::PackageFinding& owner,
                     std::size_t end, LazyKey& key, std::string& scratch) {
    for (std::size_t i = h & (t.slots_.size() - 1); i < end; ++i) {
      Slot& s = t.slots_[i];
      if (s.ref == nullptr) {
        s = {&owner, size, h};
        return Claim::kNew;
      }
      if (s.hash == h && s.keySize() == size && same(s, key.get(), scratch)) return Claim::kMet;
    }
    return Claim::kDeferred;
  }

  static std::size_t slots(const SeenKeys& t) { return t.slots_.size(); }
  // The slots a table of no keys needs for n, not cleared: clear() them all
  // before use.
  static void makeRoomUncleared(SeenKeys& t, std::size_t n) { t.slots_ = SeenKeys::SlotArray(slotsFor(n, t.slots_.size())); }
  static void clear(SeenKeys& t, std::size_t from, std::size_t to) {
    std::fill(t.slots_.data() + from, t.slots_.data() + to, Slot{});
  }
  static void added(SeenKeys& t, std::size_t n) { t.count_ += n; }
};

void SeenKeys::Reserve(std::size_t n) {
  if (const std::size_t want = slotsFor(n, slots_.size()); want != slots_.size()) rehash(want);
}

bool SeenKeys::Insert(std::string_view key) {
  LazyKey k(key);
  return TableAccess::insert(*this, Hash(key), static_cast<std::uint32_t>(key.size()), nullptr, k);
}

bool SeenKeys::Insert(std::string_view key, const findings::PackageFinding& owner) {
  LazyKey k(key);
  return TableAccess::insert(*this, Hash(key), static_cast<std::uint32_t>(key.size()), &owner, k);
}

void SeenKeys::rehash(std::size_t slots) {
  auto old = std::move(slots_);
  slots_ = SlotArray(slots);
  std::fill_n(slots_.data(), slots, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.ref == nullptr) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].ref != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::string_view SeenKeys::keep(std::string_view key) {
  if (key.empty()) return {"", 0};  // a non-null text marks the slot taken
  if (blockSize_ - blockUsed_ < key.size()) {
    blockSize_ = std::max<std::size_t>(64 * 1024, key.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::copy(key.begin(), key.end(), at);
  blockUsed_ += key.size();
  return {at, key.size()};
}

std::string stripAfterFirstJar(std::string_view s) { return std::string(splitAtFirstJar(s).first); }

std::string extractPathAfterJarArtifact(std::string_view s) { return std::string(splitAtFirstJar(s).second); }

std::string createDeduplicationKey(const findings::PackageFinding& f) {
  std::string key;
  makeDeduplicationKey(f, key);
  return key;
}

void addArtifactsToMap(const findings::PackageFinding& f, ArtifactTable& artifacts) {
  std::string purl = packageurl::String(f.GetPURL());
  for (const auto& path : f.GetArtifacts()) {
    artifacts.insert_or_assign(stripAfterFirstJar(path), ArtifactData{f.GetBomRef(), purl});
  }
}

void addDuplicationProperty(const std::vector<findings::PackageFindingPtr>& list, const ArtifactTable& artifacts) {
  static const std::string kIsDup = properties::Prefixed("is_duplicate_package");
  static const std::string kDupPURL = properties::Prefixed("duplicate_purl");
  if (artifacts.empty()) return;  // no operating-system package owns a file
  for (const auto& f : list) {
    if (IsOSPackageType(f->GetPURL())) continue;
    std::string src = f->GetPropertyValue(properties::SourcePathName());
    if (src.empty()) continue;
    auto it = artifacts.find(stripAfterFirstJar(src));
    if (it == artifacts.end()) continue;
    f->AppendComponentProperty({{kIsDup, "true"}, {kDupPURL, it->second.PURL}});
  }
}

namespace {

// The key's hash and size of f, kNotPlain set in the size when keeping f
// takes more than its slot.
void describe(const findings::PackageFinding& f, std::string& key, std::uint32_t& hash, std::uint32_t& size) {
  makeDeduplicationKey(f, key);
  hash = SeenKeys::Hash(key);
  size = static_cast<std::uint32_t>(key.size());
  if (!f.GetNestedPackages().empty() || IsOSPackageType(f.GetPURL())) size |= kNotPlain;
}

// The records a key is made from lie all over the heap: the finding's are
// fetched some findings ahead, then (once the finding is there) its URL's.
constexpr std::size_t kFindingAhead = 8, kURLAhead = 4;
constexpr std::size_t kFindingBytes = 192;  // about a package finding's record

void prefetchLines(const void* p, std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(static_cast<const char*>(p) + at);
}

void prefetchKeyOf(const std::vector<findings::PackageFindingPtr>& list, std::size_t i, std::size_t end) {
  if (i + kFindingAhead < end && list[i + kFindingAhead]) prefetchLines(list[i + kFindingAhead].get(), kFindingBytes);
  if (i + kURLAhead < end && list[i + kURLAhead]) {
    if (const auto& purl = list[i + kURLAhead]->GetPURL()) prefetchLines(purl.get(), sizeof(packageurl::PackageURL));
  }
}

// Keeps list[i] when its key (hash h, size with kNotPlain) is new; walks a
// kept finding's nested packages and records an operating-system package's
// artifacts, as the serial loop always did.
bool keepInOrder(findings::PackageFinding& f, std::uint32_t h, std::uint32_t size, LazyKey& key, SeenKeys& seen,
                 ArtifactTable& artifacts) {
  if (!TableAccess::insert(seen, h, size & ~kNotPlain, &f, key)) return false;
  if (size & kNotPlain) {
    const auto& nested = f.GetNestedPackages();
    // The reduced nested list is not stored back: the record keeps all of
    // its nested findings; the walk records their keys and artifacts.
    if (!nested.empty()) (void)deduplicateRecursive(nested, seen, artifacts);
    if (IsOSPackageType(f.GetPURL())) addArtifactsToMap(f, artifacts);
  }
  return true;
}

// The serial loop: keys are made a few findings ahead so that their table
// slots are fetched before the inserts need them.
std::size_t keepFirstSerially(std::vector<findings::PackageFindingPtr>& list, SeenKeys& seen,
                              ArtifactTable& artifacts) {
  std::string keys[kAhead];
  std::uint32_t hashes[kAhead], sizes[kAhead];
  std::size_t kept = 0;
  for (std::size_t base = 0; base < list.size(); base += kAhead) {
    const std::size_t end = std::min(list.size(), base + kAhead);
    for (std::size_t i = base; i < end; ++i) {
      prefetchKeyOf(list, i, list.size());
      if (!list[i]) continue;
      describe(*list[i], keys[i - base], hashes[i - base], sizes[i - base]);
      TableAccess::prefetch(seen, hashes[i - base]);
    }
    for (std::size_t i = base; i < end; ++i) {
      auto& f = list[i];
      if (!f) continue;
      LazyKey key(keys[i - base]);
      if (!keepInOrder(*f, hashes[i - base], sizes[i - base], key, seen, artifacts)) continue;
      if (kept != i) list[kept] = std::move(f);
      ++kept;
    }
  }
  return kept;
}

// The keys of one chunk of the list, grouped by the range of table slots
// their home slot is in (in list order within each range).
struct ChunkKeys {
  struct Entry {
    const findings::PackageFinding* f;
    std::uint32_t hash, size;
  };
  Entry entries[kChunk];
  std::uint16_t at[kChunk];  // each entry's index in the chunk
  std::uint16_t start[kMaxRanges + 1];  // each range's first entry
};

// The ordered inserts of one chunk's keys, whose hashes and sizes are known.
std::size_t keepFirstHashed(std::vector<findings::PackageFindingPtr>& list, std::size_t first, const ChunkKeys& chunk,
                            std::size_t ranges, std::size_t kept, SeenKeys& seen, ArtifactTable& artifacts) {
  const std::size_t end = std::min(list.size(), first + kChunk);
  std::uint32_t hashes[kChunk], sizes[kChunk];
  for (std::size_t k = 0; k < chunk.start[ranges]; ++k) {
    hashes[chunk.at[k]] = chunk.entries[k].hash;
    sizes[chunk.at[k]] = chunk.entries[k].size;
  }
  std::string key;
  for (std::size_t i = first; i < end; ++i) {
    if (i + kAhead < end && list[i + kAhead]) TableAccess::prefetch(seen, hashes[i + kAhead - first]);
    auto& f = list[i];
    if (!f) continue;
    LazyKey lazy(*f, key);
    if (!keepInOrder(*f, hashes[i - first], sizes[i - first], lazy, seen, artifacts)) continue;
    if (kept != i) list[kept] = std::move(f);
    ++kept;
  }
  return kept;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One range of table slots: what its worker found, on a cache line of its own.
struct alignas(128) RangeResult {
  bool cleared = false;
  std::size_t added = 0;
  std::vector<std::size_t> met;  // list indexes whose key was met before
  std::vector<std::pair<std::size_t, ChunkKeys::Entry>> deferred;  // those whose probe left the range
};

// A long list on several threads. First the keys' hashes and sizes, in
// chunks. Then, when every finding takes no more than its slot, the table
// in ranges of slots: each worker takes the keys whose home slot is in its
// range, in list order, so that the first of each key is still the one
// kept. Otherwise the inserts are made in order here.
std::size_t keepFirstInParallel(std::vector<findings::PackageFindingPtr>& list, std::size_t workers, SeenKeys& seen,
                                ArtifactTable& artifacts) {
  const std::size_t n = list.size();
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  // Whole huge pages, most often a spare mapping already backed: a heap
  // chunk this size is hundreds of fresh pages.
  HugeArray<ChunkKeys> keys(std::max(chunks, (kHugePageWorthy + sizeof(ChunkKeys) - 1) / sizeof(ChunkKeys)));
  std::vector<RangeResult> ranges(kMaxRanges);

  // A table of no keys yet is cleared by the workers, each range by the one
  // that fills it (2 MiB for 50,000 keys: a few tenths of a millisecond on
  // one thread).
  const bool clearInRanges = seen.size() == 0;
  if (clearInRanges) {
    TableAccess::makeRoomUncleared(seen, n);
  } else {
    seen.Reserve(seen.size() + n);
  }
  const std::size_t slots = TableAccess::slots(seen);
  std::size_t rangeCount = 1;
  while (rangeCount < std::min(2 * workers, kMaxRanges) && slots / (rangeCount * 2) >= 1024) rangeCount *= 2;
  const std::size_t rangeSlots = slots / rangeCount;
  const std::size_t mask = slots - 1;

  std::atomic<std::size_t> nextChunk{0}, chunksDone{0}, nextRange{0};
  std::atomic<bool> allPlain{true}, failed{false}, anyNull{false};
  std::mutex failureMu;
  std::exception_ptr failure;
  auto fail = [&] {
    std::lock_guard<std::mutex> lock(failureMu);
    if (!failure) failure = std::current_exception();
    failed = true;
  };

  auto describeChunk = [&](std::size_t c, std::string& key) {
    ChunkKeys& out = keys[c];
    const std::size_t first = c * kChunk, end = std::min(n, first + kChunk);
    ChunkKeys::Entry made[kChunk];
    std::uint16_t rangeOf[kChunk];
    std::uint16_t count[kMaxRanges] = {};
    bool plain = true;
    std::size_t m = 0;
    for (std::size_t i = first; i < end; ++i) {
      prefetchKeyOf(list, i, end);
      if (!list[i]) continue;
      ChunkKeys::Entry& e = made[m];
      e.f = list[i].get();
      describe(*e.f, key, e.hash, e.size);
      plain = plain && !(e.size & kNotPlain);
      rangeOf[m] = static_cast<std::uint16_t>((e.hash & mask) / rangeSlots);
      out.at[m] = static_cast<std::uint16_t>(i - first);
      ++count[rangeOf[m]];
      ++m;
    }
    if (!plain) allPlain = false;
    if (m != end - first) anyNull = true;
    std::uint16_t at[kChunk];
    std::copy(out.at, out.at + m, at);
    std::uint16_t next[kMaxRanges];
    out.start[0] = 0;
    for (std::size_t r = 0; r < rangeCount; ++r) {
      next[r] = out.start[r];
      out.start[r + 1] = static_cast<std::uint16_t>(out.start[r] + count[r]);
    }
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint16_t to = next[rangeOf[k]]++;
      out.entries[to] = made[k];
      out.at[to] = at[k];
    }
  };

  auto claimRange = [&](std::size_t r, std::string& key, std::string& scratch) {
    RangeResult& out = ranges[r];
    const std::size_t hi = (r + 1) * rangeSlots;
    for (std::size_t c = 0; c < chunks; ++c) {
      const ChunkKeys& chunk = keys[c];
      const std::size_t last = chunk.start[r + 1];
      for (std::size_t k = chunk.start[r]; k < std::min<std::size_t>(last, chunk.start[r] + kAhead); ++k) {
        TableAccess::prefetch(seen, chunk.entries[k].hash);
      }
      for (std::size_t k = chunk.start[r]; k < last; ++k) {
        if (k + kAhead < last) TableAccess::prefetch(seen, chunk.entries[k + kAhead].hash);
        const ChunkKeys::Entry& e = chunk.entries[k];
        LazyKey lazy(*e.f, key);
        switch (TableAccess::claim(seen, e.hash, e.size, *e.f, hi, lazy, scratch)) {
          case TableAccess::Claim::kNew: ++out.added; break;
          case TableAccess::Claim::kMet: out.met.push_back(c * kChunk + chunk.at[k]); break;
          case TableAccess::Claim::kDeferred: out.deferred.push_back({c * kChunk + chunk.at[k], e}); break;
        }
      }
    }
  };

  auto work = [&](std::size_t) {
    std::string key, scratch;
    for (std::size_t c = nextChunk++; c < chunks; c = nextChunk++) {
      try {
        describeChunk(c, key);
      } catch (...) {
        fail();
      }
      if (chunksDone.fetch_add(1) + 1 == chunks) chunksDone.notify_all();
    }
    // Every chunk taken is finished by the thread that took it, in about
    // 0.1 ms: a short spin first, as waking a sleeping thread takes longer.
    for (int spin = 0; spin < 4096 && chunksDone.load(std::memory_order_relaxed) < chunks; ++spin) cpuRelax();
    for (std::size_t d = chunksDone.load(); d < chunks; d = chunksDone.load()) chunksDone.wait(d);
    if (failed) return;
    for (std::size_t r = nextRange++; r < rangeCount; r = nextRange++) {
      if (clearInRanges) {
        TableAccess::clear(seen, r * rangeSlots, (r + 1) * rangeSlots);
        ranges[r].cleared = true;
      }
      if (!allPlain || failed) continue;
      try {
        claimRange(r, key, scratch);
      } catch (...) {
        fail();
      }
    }
  };
  try {
    (void)ForEachIndex(*Context::Background(), workers, workers, work);
  } catch (...) {
    fail();
  }
  if (failure) {
    // The table as the keys claimed left it, every slot cleared.
    for (std::size_t r = 0; r < rangeCount; ++r) {
      if (clearInRanges && !ranges[r].cleared) TableAccess::clear(seen, r * rangeSlots, (r + 1) * rangeSlots);
      TableAccess::added(seen, ranges[r].added);
    }
    std::rethrow_exception(failure);
  }

  std::size_t kept = 0;
  if (!allPlain) {
    for (std::size_t c = 0; c < chunks; ++c) {
      kept = keepFirstHashed(list, c * kChunk, keys[c], rangeCount, kept, seen, artifacts);
    }
    return kept;
  }

  std::vector<std::size_t> dropped;
  std::vector<std::pair<std::size_t, ChunkKeys::Entry>> deferred;
  for (const RangeResult& r : ranges) {
    TableAccess::added(seen, r.added);
    dropped.insert(dropped.end(), r.met.begin(), r.met.end());
    deferred.insert(deferred.end(), r.deferred.begin(), r.deferred.end());
  }
  // A key deferred by its range never met an equal key there: the first of
  // each is decided here, in list order.
  std::sort(deferred.begin(), deferred.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string key;
  for (const auto& [i, e] : deferred) {
    LazyKey lazy(*e.f, key);
    if (!TableAccess::insert(seen, e.hash, e.size, e.f, lazy)) dropped.push_back(i);
  }
  if (dropped.empty() && !anyNull) return n;
  std::sort(dropped.begin(), dropped.end());
  auto drop = dropped.begin();
  for (std::size_t i = 0; i < n; ++i) {
    if (drop != dropped.end() && *drop == i) {
      ++drop;
      continue;
    }
    if (!list[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  return kept;
}

}  // namespace

void deduplicateInPlace(std::vector<findings::PackageFindingPtr>& list, SeenKeys& seen, ArtifactTable& artifacts) {
  // A worker pays for its start with a few chunks at least.
  std::size_t workers = 1;
  if (list.size() >= kParallelFindings) {
    const std::size_t chunks = (list.size() + kChunk - 1) / kChunk;
    workers = std::min(TaskGroup::DefaultWidth(kMaxWorkers), std::max<std::size_t>(2, chunks / 4));
  }
  std::size_t kept;
  if (workers > 1) {
    kept = keepFirstInParallel(list, workers, seen, artifacts);
  } else {
    seen.Reserve(seen.size() + list.size());
    kept = keepFirstSerially(list, seen, artifacts);
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  addDuplicationProperty(list, artifacts);
}

std::vector<findings::PackageFindingPtr> deduplicateRecursive(const std::vector<findings::PackageFindingPtr>& list,
                                                              SeenKeys& seen, ArtifactTable& artifacts) {
  std::vector<findings::PackageFindingPtr> out = list;
  deduplicateInPlace(out, seen, artifacts);
  return out;
}

}  // namespace kestrix::postprocess

#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/jsonfields/reader.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/format.h"
#include "internal/common/hugepages.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace jf = jsonfields;

Error Decode(const jf::Json& v, PackageInfo& out) {
  return jf::Object(v, jf::Key{"version", out.Version}, jf::Key{"dev", out.IsDevDependency});
}

namespace {

// node_modules/a/node_modules/@s/b -> @s/b; a key without "node_modules/" is its own name.
std::string_view nameOfKey(std::string_view key) {
  auto at = key.rfind("node_modules/");
  return at == std::string_view::npos ? key : key.substr(at + std::string_view("node_modules/").size());
}

// Only what Decode reads is kept of a lock file: most of its bytes are
// download addresses and checksums.
const jf::Shape& lockShape() {
  static const jf::Shape shape = [] {
    auto info = jf::Shape::Fields({{"version", jf::Shape::Whole()}, {"dev", jf::Shape::Whole()}});
    return jf::Shape::Fields({{"lockfileVersion", jf::Shape::Whole()},
                              {"packages", jf::Shape::EachMember(info)},
                              {"dependencies", jf::Shape::EachMember(info)}});
  }();
  return shape;
}

// Eight bytes of s from at on, zero-padded, as a number that orders as the
// texts do, so that most comparisons of the sort need not look at the texts.
std::uint64_t orderPrefix(std::string_view s, std::size_t at = 0) {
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
  std::uint32_t seqDev = 0;  // place in the file, for repeated keys, and dev in the lowest bit

  static constexpr std::size_t kMaxSize = UINT32_MAX;
  static constexpr std::size_t kMaxSeq = UINT32_MAX >> 1;

  // False when a text or the place does not fit.
  bool Set(std::string_view k, std::size_t seq) {
    if (k.size() > kMaxSize || seq > kMaxSeq) return false;
    key = k.data();
    keySize = static_cast<std::uint32_t>(k.size());
    nameAt = static_cast<std::uint32_t>(k.size() - nameOfKey(k).size());
    seqDev = static_cast<std::uint32_t>(seq) << 1;
    order = orderPrefix(Name());
    return true;
  }
  bool SetVersion(std::string_view v) {
    if (v.size() > kMaxSize) return false;
    version = v.data();
    versionSize = static_cast<std::uint32_t>(v.size());
    return true;
  }
  void SetDev(bool dev) { seqDev = (seqDev & ~1u) | (dev ? 1u : 0u); }

  std::string_view Key() const { return {key, keySize}; }
  std::string_view Name() const { return Key().substr(nameAt); }
  std::string_view Version() const { return {version, versionSize}; }
  bool Dev() const { return (seqDev & 1u) != 0; }
  std::uint32_t Seq() const { return seqDev >> 1; }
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

// Told how many entries a map being read holds so far, now and then while
// it is read and once at its end.
using SeenFunc = std::function<void(std::size_t)>;

// A map of entries in one pass; a repeated map leaves only its last.
bool readEntries(jf::Reader& r, Entries& out, Texts& texts, std::size_t textSize, const SeenFunc& seen) {
  out.clear();
  if (r.Null()) return true;
  if (r.Peek() != '{') return r.Fail();
  // An entry takes well over a hundred bytes of text; room reserved but
  // never written costs nothing.
  out.reserve(textSize / 128);
  std::string scratch;
  std::uint32_t seq = 0;
  constexpr std::size_t kStep = 4096;
  const bool read = r.Object([&](std::string_view key) {
    Entry e;
    if (!e.Set(texts.Keep(key), seq++)) return r.Fail();
    // Between entries a file read in pieces moves on (the key is kept).
    if (!r.Refill()) return false;
    if (!r.Null()) {
      if (r.Peek() != '{') return r.Fail();
      jf::Choice version("version"), dev("dev");
      bool ok = r.Object([&](std::string_view k) {
        if (version.Takes(k)) {
          e.SetVersion({});
          if (r.Null()) return true;
          std::string_view v;
          if (!r.String(v, scratch)) return false;
          return e.SetVersion(texts.Keep(v)) || r.Fail();
        }
        if (dev.Takes(k)) {
          bool d = false;
          if (!r.OptBool(d)) return false;
          e.SetDev(d);
          return true;
        }
        return r.Skip();
      });
      if (!ok) return false;
    }
    out.push_back(e);
    if (seen && out.size() % kStep == 0) seen(out.size());
    return true;
  });
  if (read && seen) seen(out.size());
  return read;
}

// The lock file in one pass, without a document; false when the pass cannot
// tell and the document must be read.
bool readFast(jf::Reader& r, std::size_t textSize, std::int64_t& lockfileVersion, Entries& packages,
              Entries& dependencies, Texts& texts, const SeenFunc& seen) {
  if (r.Peek() != '{') return false;
  jf::Choice version("lockfileVersion"), pkgs("packages"), deps("dependencies");
  bool ok = r.Object([&](std::string_view key) {
    if (version.Takes(key)) {
      lockfileVersion = 0;
      return r.Null() || r.Int64(lockfileVersion);
    }
    if (pkgs.Takes(key)) return readEntries(r, packages, texts, textSize, seen);
    if (deps.Takes(key)) return readEntries(r, dependencies, texts, textSize, seen);
    return r.Skip();
  });
  return ok && r.Finish();
}

Error fromDocument(const jf::Members<PackageInfo>& members, Entries& out) {
  out.reserve(members.size());
  for (const auto& [key, info] : members) {
    Entry e;
    if (!e.Set(key, out.size()) || !e.SetVersion(info.Version)) {
      return Errorf("failed to unmarshal package-lock.json: an entry of 4 GiB or more");
    }
    e.SetDev(info.IsDevDependency);
    out.push_back(e);
  }
  return {};
}

// Full order of the entries: name, key, place in the file.
bool entryLess(const Entry& a, const Entry& b) {
  if (int c = a.Name().compare(b.Name()); c != 0) return c < 0;
  if (int c = a.Key().compare(b.Key()); c != 0) return c < 0;
  return a.Seq() < b.Seq();
}

// Sorts by entryLess, eight bytes of the names at a time: each entry's order
// holds bytes [8 * level, 8 * level + 8) of its name. After the sort the
// texts lie far apart; comparing the names only inside runs of equal bytes,
// and reading each name there once for its next eight, spares most of the
// cache misses of comparing texts.
void sortEntries(Entry* first, Entry* last, std::size_t level = 0) {
  std::sort(first, last, [](const Entry& a, const Entry& b) { return a.order < b.order; });
  const std::size_t seen = 8 * (level + 1);
  for (Entry* run = first; run != last;) {
    Entry* end = run + 1;
    bool more = run->Name().size() > seen;  // bytes past those compared
    for (; end != last && end->order == run->order; ++end) more = more || end->Name().size() > seen;
    if (end - run > 1) {
      // Names this long are rare: past a few rounds, whole comparisons.
      if (more && level < 4) {
        for (Entry* e = run; e != end; ++e) e->order = orderPrefix(e->Name(), seen);
        sortEntries(run, end, level + 1);
      } else {
        std::sort(run, end, entryLess);
      }
    }
    run = end;
  }
}

// Keeps the last of each run of entries of one key (sorted, they stand side
// by side in file order). Entries of one name hold the same order after
// sortEntries, so a different order tells a different key without reading
// the texts, which lie all over after the sort.
void dropRepeatedKeys(Entries& entries) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i + 1 < entries.size()) {
      const Entry& next = entries[i + 1];
      if (next.order == e.order && next.keySize == e.keySize && next.nameAt == e.nameAt && next.Key() == e.Key()) {
        continue;  // a later one of the same key
      }
    }
    entries[kept++] = e;
  }
  entries.resize(kept);
}

// The texts of the sorted entries lie all over: a walk asks for them a few
// entries ahead.
constexpr std::size_t kAhead = 8;

// Hands emit the entries of the packages that the lock file's version
// reads, at once: in name order, the keys of one name in key order; a
// repeated key counts once, with its last entry. An error comes before the
// call.
template <class Expect, class Emit>
Error emitEntries(std::int64_t lockfileVersion, Entries& packages, Entries& dependencies, Expect& expect,
                  Emit& emit) {
  Entries* entries = nullptr;
  switch (lockfileVersion) {
    case 1: entries = &dependencies; break;
    case 2: entries = packages.empty() ? &dependencies : &packages; break;
    case 3: entries = &packages; break;
    default:
      return Errorf("unsupported lockfileVersion: %d. Supported package-lock.json versions are 1, 2, and 3",
                    lockfileVersion);
  }
  std::erase_if(*entries, [](const Entry& e) { return e.Name().empty(); });  // the root project
  // Said before the sort (repeated keys aside): the room for the packages
  // is made ready meanwhile.
  expect(entries->size());
  sortEntries(entries->data(), entries->data() + entries->size());
  dropRepeatedKeys(*entries);
  emit(static_cast<const Entries&>(*entries));
  return {};
}

// The packages of the lock file text, as emitEntries gives them. The texts
// live only during the call.
template <class Expect, class Emit>
Error readLock(std::string_view text, Expect expect, Emit emit, const SeenFunc& seen = {}) {
  std::int64_t lockfileVersion = 0;
  Entries packages, dependencies;
  Texts texts(text);
  // Filled only when the one pass cannot tell; the entries view them.
  Result<jf::Json> doc = jf::Json();
  jf::Members<PackageInfo> docPackages, docDependencies;
  jf::Reader r(text);
  if (!readFast(r, text.size(), lockfileVersion, packages, dependencies, texts, seen)) {
    lockfileVersion = 0;
    packages.clear();
    dependencies.clear();
    doc = jf::Parse(text, lockShape());
    Error err = doc.ok() ? jf::Object(*doc, jf::Key{"lockfileVersion", lockfileVersion},
                                      jf::Key{"packages", docPackages}, jf::Key{"dependencies", docDependencies})
                         : doc.error();
    if (err) return Errorf("failed to unmarshal package-lock.json: %w", err);
    RETURN_IF_ERROR(fromDocument(docPackages, packages));
    RETURN_IF_ERROR(fromDocument(docDependencies, dependencies));
  }
  return emitEntries(lockfileVersion, packages, dependencies, expect, emit);
}

// Files from this size on are read in pieces: holding one whole costs a
// fresh page per 4 KiB of it, where its names and versions are a tenth.
constexpr std::int64_t kStreamFrom = std::int64_t{4} << 20;
// The piece in view; an entry of a lock file is far smaller than a quarter.
constexpr std::size_t kWindow = std::size_t{256} << 10;

// The packages of a big lock file read in pieces, as readLock gives them;
// false when this read cannot tell (the file is not a plain readable file
// within the read cap, or the one pass does not take it): the caller then
// reads it whole, which gives the one result and the one warning.
template <class Expect, class Emit>
bool streamLock(artifacts::FS& files, const std::string& path, const Environment& env, Expect& expect,
                Emit& emit, const SeenFunc& seen) {
  // A link is left to the whole read: some targets do not read through one.
  auto entry = files.Stat(path);
  if (!entry.ok() || (entry->Mode & ModeType) != 0 || entry->Size < kStreamFrom) return false;
  auto file = files.Open(path);
  if (!file.ok()) return false;
  auto info = (*file)->Stat();
  std::int64_t cap = 0;
  if (env.Target != nullptr) {
    if (auto cfg = env.Target->GetConfig()) cap = cfg->MaxReadFileBytes;
  }
  if (!info.ok() || (info->Mode & ModeType) != 0 || info->Size < kStreamFrom || (cap > 0 && info->Size > cap)) {
    (void)(*file)->Close();
    return false;
  }
  std::int64_t total = 0;
  bool capped = false;
  jf::Reader r(
      [&](char* buf, std::size_t n, std::size_t& got) {
        auto read = (*file)->Read(buf, n);
        if (!read.ok()) return false;
        got = *read;
        total += static_cast<std::int64_t>(got);
        // A file that grew past the cap is left to the whole read and its warning.
        if (cap > 0 && total > cap) capped = true;
        return !capped;
      },
      kWindow);
  std::int64_t lockfileVersion = 0;
  Entries packages, dependencies;
  Texts texts;
  const bool ok =
      readFast(r, static_cast<std::size_t>(info->Size), lockfileVersion, packages, dependencies, texts, seen);
  (void)(*file)->Close();
  if (!ok || capped) return false;
  switch (lockfileVersion) {
    case 1:
    case 2:
    case 3: break;
    default: return false;  // the whole read gives the error
  }
  return !emitEntries(lockfileVersion, packages, dependencies, expect, emit);
}

}  // namespace

Result<std::vector<LockedPackage>> ParseLockFile(std::string_view text) {
  std::vector<LockedPackage> out;
  auto expect = [&](std::size_t n) { out.reserve(n); };
  Error err = readLock(text, expect, [&](const Entries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].key);
      const Entry& e = entries[i];
      out.push_back({std::string(e.Name()), {std::string(e.Version()), e.Dev()}});
    }
  });
  if (err) return err;
  return out;
}

void Parse(artifacts::FS& files, const std::string& path, const Environment& env, const EmitFunc& emit) {
  auto expect = [&](std::size_t n) {
    if (env.ExpectPackages) env.ExpectPackages(n);
  };
  // The frame may build the findings on several threads: each call only
  // reads the entries.
  auto emitPackages = [&](const Entries& entries) {
    EmitPackages(env, emit, entries.size(), [&entries](std::size_t i, Package& scratch) -> const Package& {
      if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].key);
      const Entry& e = entries[i];
      scratch = javascript::NpmPackage(e.Name(), std::string(e.Version()));
      scratch.DevDependency = e.Dev();
      return scratch;
    });
  };
  // The packages read are announced before they are emitted, once each: the
  // second map of a format-2 file holds the same packages, and a whole read
  // after the one pass gave up reads them again.
  std::size_t announced = 0;
  auto seen = [&](std::size_t n) {
    if (n <= announced) return;
    ForeseePackages(n - announced);
    announced = n;
  };
  if (streamLock(files, path, env, expect, emitPackages, seen)) return;
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    WarnFileFailure("read", path, text.error());
    return;
  }
  // readLock checks the whole file before its first call, so a bad file
  // gives no package.
  Error err = readLock(*text, expect, emitPackages, seen);
  if (err) WarnFileFailure("parse", path, err);
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewStreamingCollector("npm-package-lock", kTopic, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

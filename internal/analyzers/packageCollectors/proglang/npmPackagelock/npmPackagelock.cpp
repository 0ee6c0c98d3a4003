#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/jsonfields/reader.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/format.h"
#include "internal/common/hugepages.h"
#include "internal/common/startaway.h"
#include "internal/common/taskgroup.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace jf = jsonfields;

Error Decode(const jf::Json& v, PackageInfo& out) {
  return jf::Object(v, jf::Key{"version", out.Version}, jf::Key{"dev", out.IsDevDependency});
}

// An entry as the document gives it: what PackageInfo holds, and what tells
// an alias, a workspace folder, a link and (format 1) the nested entries.
struct DocEntry {
  std::string Version;
  bool IsDevDependency = false;
  std::string Name;
  std::string Resolved;
  bool Link = false;
  const jf::Json* Dependencies = nullptr;  // in the document
};

Error Decode(const jf::Json& v, DocEntry& out) {
  PackageInfo info;
  RETURN_IF_ERROR(Decode(v, info));
  out.Version = std::move(info.Version);
  out.IsDevDependency = info.IsDevDependency;
  RETURN_IF_ERROR(jf::Object(v, jf::Key{"name", out.Name}, jf::Key{"resolved", out.Resolved}, jf::Key{"link", out.Link}));
  if (v.is_object()) out.Dependencies = jf::Find(v, "dependencies");
  return {};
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
    auto info = jf::Shape::Fields({{"version", jf::Shape::Whole()},
                                   {"dev", jf::Shape::Whole()},
                                   {"name", jf::Shape::Whole()},
                                   {"resolved", jf::Shape::Whole()},
                                   {"link", jf::Shape::Whole()},
                                   {"dependencies", jf::Shape::Whole()}});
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

// Sorted entries to merge, their places to be moved on by seq.
struct Segment {
  const Entry* at;
  const Entry* end;
  std::size_t seq;
  // Bytes 8 to 16 of the first entry's name, once a merge compared them.
  std::uint64_t next = 0;
  bool nextKnown = false;
};

// The entries of one map of the file; read in ranges, they are sorted
// segments (of entries and of the runs' room) until merged.
struct EntryMap {
  Entries entries;
  std::vector<Segment> segments;
  std::size_t size() const {
    if (segments.empty()) return entries.size();
    std::size_t n = 0;
    for (const Segment& p : segments) n += static_cast<std::size_t>(p.end - p.at);
    return n;
  }
  void clear() {
    entries.clear();
    segments.clear();
  }
};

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

// Told how many entries a map being read holds so far, now and then while
// it is read and once at its end.
using SeenFunc = std::function<void(std::size_t)>;

// The version of an alias, "npm:lodash@4.17.20": the package it installs
// and that package's version; nothing for any other version.
std::optional<std::pair<std::string_view, std::string_view>> aliasOf(std::string_view version) {
  if (!version.starts_with("npm:")) return std::nullopt;
  std::string_view spec = version.substr(4);
  auto at = spec.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return std::make_pair(spec.substr(0, at), spec.substr(at + 1));
}

// An entry whose object is being read: its fields so far.
struct OpenEntry {
  Entry e;
  std::string_view path;  // its key, as kept
  jf::Choice version{"version"}, dev{"dev"}, name{"name"}, link{"link"}, resolved{"resolved"},
      dependencies{"dependencies"};
  std::string_view ownName, resolvedKey;
  bool isLink = false;
  bool sawDependencies = false;
  bool inDependencies = false;  // the reader is among the members of its "dependencies"
  bool closed = false;          // its object was read to the end
};

// The entry as the file means it: an alias names the package it installs,
// an entry's own "name" (a workspace folder's, an alias's) is its name, a
// link holds the key of the entry it links to in place of a version.
bool settle(OpenEntry& o, Texts& texts) {
  Entry& e = o.e;
  std::string_view name = o.ownName;
  if (auto alias = aliasOf(e.Version())) {
    if (name.empty()) name = alias->first;
    if (!e.SetVersion(alias->second)) return false;
  }
  if (!name.empty() && !o.path.empty() && name != e.Name()) {
    std::string named;
    named.reserve(o.path.size() + 1 + name.size());
    named.append(o.path).push_back(Entry::kNamed);
    named.append(name);
    if (!e.SetNamed(texts.Keep(named), o.path.size() + 1)) return false;
  }
  if (o.isLink) {
    e.SetLink(true);
    if (!e.SetVersion(o.resolvedKey)) return false;
  }
  return true;
}

// What a member's "dependencies" are read for: format 1 nests there the
// copies installed below a package (walked, each nested entry keyed as
// format 2 keys it); formats 2 and 3 list only ranges there (skipped); a
// worker, not knowing which map it reads, leaves a member nesting entries
// to the main read (refused: the read fails).
enum class Nested { Walk, Skip, Refuse };

// One member of a map of entries, its key, colon and value, as entries
// from seq on, handed to push, each after the ones it nests. The nesting is
// walked with a stack of its own, however deep.
template <class Push>
bool readMember(jf::Reader& r, Texts& texts, std::string& keyScratch, std::string& scratch, std::size_t& seq,
                Nested nested, std::vector<OpenEntry>& open, Push&& push) {
  std::string_view key;
  if (!r.MemberKey(key, keyScratch)) return false;
  key = texts.Keep(key);
  // Between entries a file read in pieces moves on (the key is kept).
  if (!r.Refill()) return false;
  if (r.Null()) {
    Entry e;
    if (!e.Set(key, seq++)) return r.Fail();
    push(e);
    return true;
  }
  if (r.Peek() != '{') return r.Fail();
  // The caller's, so that its room serves every member.
  open.clear();
  // The reader at an entry's '{'.
  auto begin = [&](std::string_view k) {
    OpenEntry& o = open.emplace_back();
    o.path = k;
    if (!o.e.Set(k, seq++)) return r.Fail();
    bool empty = false;
    if (!r.BeginObject(empty)) return false;
    o.closed = empty;
    return true;
  };
  // After a member's value: the next member of the object, or its end.
  auto next = [&](bool& ended) {
    bool more = false;
    if (!r.NextMember(more)) return false;
    ended = !more;
    return true;
  };
  if (!begin(key)) return false;
  std::string nestedKey;
  while (!open.empty()) {
    OpenEntry& o = open.back();
    if (o.closed) {
      if (!settle(o, texts)) return r.Fail();
      push(o.e);
      open.pop_back();
      if (open.empty()) break;
      // It was a member of its parent's "dependencies".
      OpenEntry& parent = open.back();
      bool ended = false;
      if (!next(ended)) return false;
      if (ended) {
        parent.inDependencies = false;
        if (!next(parent.closed)) return false;
      }
      continue;
    }
    std::string_view k;
    if (!r.MemberKey(k, keyScratch)) return false;
    if (o.inDependencies) {
      if (r.Peek() == '{') {
        if (nested == Nested::Refuse) return r.Fail();
        nestedKey.assign(o.path).append("/node_modules/").append(k);
        if (!begin(texts.Keep(nestedKey))) return false;
        continue;
      }
      // Format 2 and 3 list the ranges a package asks for here.
      if (!r.Skip()) return false;
      bool ended = false;
      if (!next(ended)) return false;
      if (ended) {
        o.inDependencies = false;
        if (!next(o.closed)) return false;
      }
      continue;
    }
    if (o.version.Takes(k)) {
      if (!o.e.SetVersion({})) return r.Fail();
      if (!r.Null()) {
        std::string_view v;
        if (!r.String(v, scratch)) return false;
        if (!o.e.SetVersion(texts.Keep(v))) return r.Fail();
      }
    } else if (o.dev.Takes(k)) {
      bool d = false;
      if (!r.OptBool(d)) return false;
      o.e.SetDev(d);
    } else if (o.name.Takes(k)) {
      o.ownName = {};
      if (!r.Null()) {
        std::string_view v;
        if (!r.String(v, scratch)) return false;
        o.ownName = texts.Keep(v);
      }
    } else if (o.resolved.Takes(k)) {
      o.resolvedKey = {};
      if (!r.Null()) {
        std::string_view v;
        if (!r.String(v, scratch)) return false;
        o.resolvedKey = texts.Keep(v);
      }
    } else if (o.link.Takes(k)) {
      bool l = false;
      if (!r.OptBool(l)) return false;
      o.isLink = l;
    } else if (o.dependencies.Takes(k)) {
      // A repeated map is left to the whole read, which keeps one.
      if (o.sawDependencies) return r.Fail();
      o.sawDependencies = true;
      if (nested == Nested::Skip) {
        if (!r.Skip()) return false;
      } else if (r.Peek() == '{') {
        bool empty = false;
        if (!r.BeginObject(empty)) return false;
        if (!empty) {
          o.inDependencies = true;
          continue;
        }
      } else if (!r.Skip()) {
        return false;
      }
    } else if (!r.Skip()) {
      return false;
    }
    if (r.Failed()) return false;
    if (!next(o.closed)) return false;
  }
  return !r.Failed();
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
        const std::uint64_t order = run->order;
        for (Entry* e = run; e != end; ++e) e->order = orderPrefix(e->Name(), seen);
        sortEntries(run, end, level + 1);
        // Back to this level's bytes: every entry leaves the sort with the
        // first eight bytes of its name, so that sorted runs can be merged.
        for (Entry* e = run; e != end; ++e) e->order = order;
      } else {
        std::sort(run, end, entryLess);
      }
    }
    run = end;
  }
}

// Whether two entries of one name, as sortEntries leaves them, have one key;
// the texts are read only when the cheap fields agree.
bool sameKey(const Entry& a, const Entry& b) {
  return a.order == b.order && a.keySize == b.keySize && a.nameAt == b.nameAt && a.Key() == b.Key();
}

// Keeps the last of each run of entries of one key (sorted, they stand side
// by side in file order), and drops the first from ones (the root project's,
// which sort first). Entries of one name hold the same order after
// sortEntries, so a different order tells a different key without reading
// the texts, which lie all over after the sort.
void dropRepeatedKeys(Entries& entries, std::size_t from = 0) {
  std::size_t kept = 0;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i + 1 < entries.size() && sameKey(entries[i + 1], e)) continue;  // a later one of the same key
    entries[kept++] = e;
  }
  entries.resize(kept);
}

constexpr std::uint64_t kNoPlace = UINT64_MAX;

// A thread that starts on another processor than the one starting it: a
// wait beside its creator is as long as a whole run takes.
class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { Join(); }

  // False when no thread could be started.
  bool Start(std::function<void()> work) {
    work_ = std::move(work);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    restore_ = StartAwayFromHere(attr, all_);
    started_ = pthread_create(&thread_, &attr, &Worker::run, this) == 0;
    pthread_attr_destroy(&attr);
    return started_;
  }
  void Join() {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    started_ = false;
  }

 private:
  static void* run(void* self) {
    auto* w = static_cast<Worker*>(self);
    if (w->restore_) RunAnywhere(w->all_);
    w->work_();
    return nullptr;
  }

  std::function<void()> work_;
  cpu_set_t all_{};
  bool restore_ = false;
  bool started_ = false;
  pthread_t thread_{};
};

// A run of entries read by a worker from a place further on in the file.
// Cache lines of its own: a worker writes its run's fields at every entry.
struct alignas(128) Range {
  std::uint64_t split = 0;       // the run starts at the first entry line from here on
  std::uint64_t limit = kNoPlace;  // and ends before the first member from here on
  // Where the run started, once the worker knows; kNoPlace when it found no
  // entry line before the limit.
  std::atomic<std::uint64_t> start{kUnknown};
  std::atomic<bool> stop{false};  // the main read no longer needs it
  // The entries read so far, times 4, with kDone once the run ended, or
  // kCut once the main read took it as it stood; only one of the two is
  // ever set. An entry is counted by a compare-exchange, so one the main
  // read did not see is never counted.
  std::atomic<std::uint64_t> progress{0};
  // Where the run stands after an even and an odd count of entries: before
  // a key, or at the map's closing brace when closed. The slot of the count
  // in progress is written before that count and not again while it stands.
  std::atomic<std::uint64_t> ends[2] = {0, 0};
  bool closed = false;  // read once done
  // The worker no longer touches the run.
  std::atomic<bool> finished{false};
  // Who sorts the run's entries: whoever comes first of its worker, once
  // it stopped reading, and the main read, once it needs them; the other
  // then leaves them alone (the main read waits for a sort under way).
  std::atomic<int> sorter{kNobody};
  // The first entries in the room lent for them, the rest in more.
  Entry* room = nullptr;
  std::size_t roomSize = 0;
  Entries more;
  std::size_t count = 0;  // the worker's own count
  Texts texts;
  // The next range's worker, started and joined by this one's: starting a
  // thread takes long enough that the main read should not start them all.
  Worker next;  // last: joined before the rest goes

  static constexpr std::uint64_t kUnknown = kNoPlace - 1;
  static constexpr std::uint64_t kDone = 1;
  static constexpr std::uint64_t kCut = 2;
  static constexpr int kNobody = 0, kWorker = 1, kMain = 2;

  // True for the first to claim the sort.
  bool ClaimSort(int who) {
    int none = kNobody;
    return sorter.compare_exchange_strong(none, who, std::memory_order_acq_rel);
  }
  // The counted entries in the room, and the rest in more.
  void Sort(std::size_t n) {
    const std::size_t inRoom = std::min(n, roomSize);
    sortEntries(room, room + inRoom);
    if (n > inRoom) sortEntries(more.data(), more.data() + (n - inRoom));
  }

  void Add(const Entry& e) {
    if (count < roomSize) {
      new (room + count) Entry(e);
    } else {
      more.push_back(e);
    }
  }
  // Counts the entry added last, the run then standing at end; false when
  // the main read has cut the run.
  bool Count(std::uint64_t end, bool last) {
    ends[(count + 1) & 1].store(end, std::memory_order_relaxed);
    std::uint64_t was = count << 2;
    if (!progress.compare_exchange_strong(was, ((count + 1) << 2) | (last ? kDone : 0), std::memory_order_release,
                                          std::memory_order_relaxed)) {
      return false;
    }
    ++count;
    return true;
  }
  // Ends the run where it stands, unless cut; true when it ended so.
  bool End() {
    std::uint64_t was = count << 2;
    return progress.compare_exchange_strong(was, was | kDone, std::memory_order_release, std::memory_order_relaxed) ||
           (was & kDone) != 0;
  }
};

// A run's entries as the main read took them: from the room, then from
// more (read only once its worker finished or stopped reading), their
// places to be moved on by seq.
struct TakenRun {
  Range* run = nullptr;
  std::size_t count = 0;
  std::uint64_t end = 0;  // where the main read goes on
  bool closed = false;  // the map ended with the run
  bool whole = false;  // read to its end, not cut
  std::size_t seq = 0;
};

// The first place from split on, and before limit, where a line of exactly
// four spaces and a quote has its quote; kNoPlace when there is none.
std::uint64_t entryLine(artifacts::File& file, std::uint64_t split, std::uint64_t limit,
                        const std::atomic<bool>& stop) {
  constexpr std::string_view kLine = "\n    \"";
  constexpr std::uint64_t kQuote = kLine.size() - 1;  // from the newline
  char buf[16 << 10];
  std::uint64_t at = split >= kQuote ? split - kQuote : 0;
  while (at + kQuote < limit && !stop.load(std::memory_order_relaxed)) {
    auto read = file.ReadAt(buf, sizeof buf, static_cast<std::int64_t>(at));
    if (!read.ok() || *read < kLine.size()) return kNoPlace;
    if (const void* hit = memmem(buf, *read, kLine.data(), kLine.size())) {
      const std::uint64_t quote = at + static_cast<std::uint64_t>(static_cast<const char*>(hit) - buf) + kQuote;
      return quote >= split && quote < limit ? quote : kNoPlace;
    }
    if (*read < sizeof buf) return kNoPlace;
    at += *read - kQuote;  // a line may begin in the last bytes
  }
  return kNoPlace;
}

// Workers that each read a run of entries from a place further on in a big
// lock file while the main read is still behind it; standing there, the
// main read takes the run's entries and goes on from where it ended.
//
// npm indents its lock files by two spaces: the keys of "packages" (and of
// "dependencies") begin the lines of exactly four spaces and a quote, and
// a byte after a newline stands between tokens, since no string holds a
// raw newline. A worker starts at the first such line from its split on.
// Only a run that starts where the main read itself stands before a member
// of a map of entries is taken, and from there the worker read what the
// main read would have, with the same code; any other (its line was no
// such key, the file is indented otherwise, the place was passed) is
// dropped and the main read reads on itself. So the entries are always
// those of the one read; the workers only save time.
//
// Fresh memory is dear (a huge page first touched may cost milliseconds on
// a virtual machine), so the workers keep their texts in spans of one block
// that the main read's texts own and start from, and their entries in spans
// of one more block, each span as big as its range's share; only a run
// that outgrows its span takes memory of its own.
//
// The main read never waits for a run still being read (its worker may
// have started late or lost its processor): it takes the entries counted
// so far and reads on itself from there. A worker that stops sorts what it
// counted, so that the main read only merges.
class RangesAhead {
 public:
  RangesAhead(artifacts::FS& files, const std::string& path, std::uint64_t size, std::int64_t cap,
              std::size_t window, const std::vector<std::uint64_t>& splits, Texts& texts, std::size_t stallAfter = 0)
      : files_(files), path_(path), cap_(cap), window_(window), texts_(texts), stallAfter_(stallAfter) {
    // Splits that do not go forward within the file are passed over.
    for (std::uint64_t split : splits) {
      if (split >= size || (!ranges_.empty() && split <= ranges_.back().split)) continue;
      if (!ranges_.empty()) ranges_.back().limit = split;
      ranges_.emplace_back().split = split;
    }
    due_ = ranges_.empty() ? kNoPlace : ranges_.front().split;
    if (ranges_.empty()) return;
    // Names and versions are a tenth of a lock file's text or less, an
    // entry takes 200 bytes of it or more.
    const std::uint64_t ahead = size - ranges_.front().split;
    textBlock_ = wholeHugePages(std::max<std::uint64_t>(size / 8, 1));
    entryBlock_ = wholeHugePages(std::max<std::uint64_t>(ahead / 200, 1) * sizeof(Entry));
    char* textsAt = static_cast<char*>(hugepages::Allocate(textBlock_));
    texts.Own(textsAt, textBlock_);
    entries_ = static_cast<Entry*>(hugepages::Allocate(entryBlock_));
    const std::size_t entryRoom = entryBlock_ / sizeof(Entry);
    // Each range's share of a block: n * part / whole.
    auto share = [](std::size_t n, std::uint64_t part, std::uint64_t whole) {
      return static_cast<std::size_t>(static_cast<unsigned __int128>(n) * part / whole);
    };
    texts.Start(textsAt, share(textBlock_, ranges_.front().split, size));
    for (Range& g : ranges_) {
      const std::uint64_t end = std::min(g.limit, size);
      const std::size_t textFrom = share(textBlock_, g.split, size);
      g.texts.Start(textsAt + textFrom, share(textBlock_, end, size) - textFrom);
      const std::size_t entryFrom = share(entryRoom, g.split - ranges_.front().split, ahead);
      g.room = entries_ + entryFrom;
      g.roomSize = share(entryRoom, end - ranges_.front().split, ahead) - entryFrom;
    }
    startWorker(0, first_);
  }

  ~RangesAhead() {
    for (Range& g : ranges_) stop(g);
    first_.Join();  // each worker joins the next
    // The entries taken view these texts; read no more, the blocks are the main read's.
    for (Range* g : taken_) texts_.Adopt(g->texts);
    hugepages::Free(entries_, entryBlock_);
  }

  RangesAhead(const RangesAhead&) = delete;
  RangesAhead& operator=(const RangesAhead&) = delete;

  // Asked by the main read before each member of a map, at the place of its
  // key: true with the run that starts there, as far as its worker got, or
  // false. Runs whose start the main read passed are dropped. Before it
  // takes a run still being read, the main read does meanwhile once what
  // it must do anyway.
  template <class Meanwhile>
  bool At(std::uint64_t at, TakenRun& got, Meanwhile& meanwhile) {
    if (at < due_) return false;
    return lookAt(at, got, meanwhile);
  }

  // The sorted segments of the runs taken: sorted here when their workers
  // have not started to (a worker may have lost its processor).
  void Sorted(const std::vector<TakenRun>& runs, std::vector<Segment>& segments) {
    for (const TakenRun& t : runs) {
      Range& g = *t.run;
      // More is the worker's until it finished; a run done is read, one
      // cut is no further read than its count.
      if (!g.finished.load(std::memory_order_acquire) && (t.whole || t.count <= g.roomSize) &&
          g.ClaimSort(Range::kMain)) {
        g.Sort(t.count);
      } else {
        g.finished.wait(false, std::memory_order_acquire);  // its worker sorted it
      }
      const std::size_t inRoom = std::min(t.count, g.roomSize);
      segments.push_back({g.room, g.room + inRoom, t.seq});
      if (t.count > inRoom) segments.push_back({g.more.data(), g.more.data() + (t.count - inRoom), t.seq});
    }
  }

  bool Empty() const { return ranges_.empty(); }
  // The runs taken so far, whole or cut.
  std::size_t Taken() const { return taken_.size(); }

 private:
  static void stop(Range& g) {
    g.stop.store(true, std::memory_order_release);
    g.stop.notify_all();
  }

  template <class Meanwhile>
  bool lookAt(std::uint64_t at, TakenRun& got, Meanwhile& meanwhile) {
    for (; next_ < ranges_.size(); ++next_) {
      Range& g = ranges_[next_];
      // A run starts at its split or further on.
      if (at < g.split) {
        due_ = g.split;
        return false;
      }
      std::uint64_t start = g.start.load(std::memory_order_acquire);
      while (start == Range::kUnknown) {
        g.start.wait(start, std::memory_order_acquire);
        start = g.start.load(std::memory_order_acquire);
      }
      if (start != kNoPlace && start > at) {
        due_ = start;
        return false;
      }
      if (start == at) {
        std::uint64_t p = g.progress.load(std::memory_order_acquire);
        if ((p & Range::kDone) == 0 && meanwhile()) p = g.progress.load(std::memory_order_acquire);
        if ((p & Range::kDone) == 0) p = g.progress.fetch_or(Range::kCut, std::memory_order_acq_rel);
        got.run = &g;
        got.count = static_cast<std::size_t>(p >> 2);
        got.whole = (p & Range::kDone) != 0;
        got.end = g.ends[got.count & 1].load(std::memory_order_relaxed);
        got.closed = got.whole && g.closed;
        if (!got.whole) stop(g);
        ++next_;
        taken_.push_back(&g);
        return true;
      }
      stop(g);
    }
    due_ = kNoPlace;
    return false;
  }

  // Starts the worker of range k; without a thread, that range and those
  // after it are left to the main read.
  void startWorker(std::size_t k, Worker& into) noexcept {
    bool started = false;
    try {
      started = into.Start([this, k] { read(k); });
    } catch (...) {
    }
    if (!started) {
      for (std::size_t i = k; i < ranges_.size(); ++i) finish(ranges_[i]);
    }
  }

  // The worker of range k: never throws; the run ends at the last member
  // read whole, or where the main read cut it, and is sorted: the main
  // read reads on meanwhile.
  void read(std::size_t k) noexcept {
    Range& g = ranges_[k];
    if (k + 1 < ranges_.size()) startWorker(k + 1, g.next);
    try {
      readRun(g);
    } catch (...) {
      // What was read before stands.
    }
    (void)g.End();
    // Only the entries counted: one added after the cut is not.
    if (g.ClaimSort(Range::kWorker)) g.Sort(g.count);
    finish(g);
    g.next.Join();  // so that joining the first joins all
  }

  static void finish(Range& g) noexcept {
    if (g.start.load(std::memory_order_relaxed) == Range::kUnknown) {
      g.start.store(kNoPlace, std::memory_order_release);
      g.start.notify_all();
    }
    (void)g.End();
    g.finished.store(true, std::memory_order_release);
    g.finished.notify_all();
  }

  void readRun(Range& g) {
    auto file = files_.Open(path_);
    if (!file.ok()) return;
    artifacts::File& f = **file;
    const std::uint64_t start = entryLine(f, g.split, g.limit, g.stop);
    g.ends[0].store(start, std::memory_order_relaxed);
    g.start.store(start, std::memory_order_release);
    g.start.notify_all();
    if (start == kNoPlace) {
      (void)f.Close();
      return;
    }
    const std::int64_t cap = cap_;
    jf::Reader r(
        [&](char* buf, std::size_t n, std::uint64_t at, std::size_t& got) {
          if (g.stop.load(std::memory_order_relaxed)) return false;
          auto read = f.ReadAt(buf, n, static_cast<std::int64_t>(at));
          if (!read.ok()) return false;
          got = *read;
          // Past the cap the main read decides.
          return cap <= 0 || at + got <= static_cast<std::uint64_t>(cap);
        },
        window_, start);
    std::string keyScratch, scratch;
    std::vector<OpenEntry> open;
    for (std::uint64_t at = start; at < g.limit && !g.stop.load(std::memory_order_relaxed);) {
      // One entry a member: a member nesting others is left to the main read.
      Entry e;
      std::size_t seq = g.count;
      if (!readMember(r, g.texts, keyScratch, scratch, seq, Nested::Refuse, open, [&e](const Entry& got) { e = got; })) {
        break;
      }
      bool more = false;
      if (!r.NextMember(more)) break;
      g.Add(e);
      if (!more) {
        g.closed = true;
        (void)g.Count(r.Offset() - 1, true);
        break;
      }
      (void)r.Peek();
      at = r.Offset();
      if (!g.Count(at, false)) break;
      if (g.count == stallAfter_) {
        // The tests' way to have the main read come to a run still being read.
        while (!g.stop.load(std::memory_order_acquire)) g.stop.wait(false, std::memory_order_acquire);
      }
    }
    (void)f.Close();
  }

  // Room of n bytes and more: whole huge pages from half of one on (the
  // rest of the last one costs nothing until it is written), else n.
  static std::size_t wholeHugePages(std::uint64_t n) {
    if (n < kHugePageWorthy / 2) return static_cast<std::size_t>(n);
    return static_cast<std::size_t>((n + kHugePageWorthy - 1) / kHugePageWorthy * kHugePageWorthy);
  }

  artifacts::FS& files_;
  const std::string& path_;
  const std::int64_t cap_;
  const std::size_t window_;
  Texts& texts_;  // the main read's
  const std::size_t stallAfter_;  // 0, or the count after which workers wait to be cut
  std::size_t textBlock_ = 0;
  std::size_t entryBlock_ = 0;
  Entry* entries_ = nullptr;  // the runs' room for entries
  std::deque<Range> ranges_;
  Worker first_;  // the first range's worker
  std::size_t next_ = 0;  // the first run not yet taken or dropped
  std::uint64_t due_ = kNoPlace;  // no run starts before this place
  std::vector<Range*> taken_;
};

// The texts of the sorted entries lie all over: a walk asks for them a few
// entries ahead.
constexpr std::size_t kAhead = 8;

// Merges sorted segments into out, in entryLess order of the places moved on,
// keeping the last of the entries of one key as dropRepeatedKeys does.
void mergeSegments(std::vector<Segment>& segments, Entries& out) {
  std::erase_if(segments, [](const Segment& p) { return p.at == p.end; });
  std::size_t total = 0;
  for (const Segment& p : segments) total += static_cast<std::size_t>(p.end - p.at);
  out.clear();
  // Whole huge pages even when just short of one (50,000 entries are): not
  // hundreds of page faults of the heap.
  out.reserve(std::max(total, kHugePageWorthy / sizeof(Entry) + 1));
  // Names alike in their first eight bytes are common (a scope's
  // packages) and their texts lie far apart: each head reads its next
  // eight bytes once, not at every comparison.
  auto nextOf = [](Segment& p) {
    if (!p.nextKnown) {
      p.next = orderPrefix(p.at->Name(), 8);
      p.nextKnown = true;
    }
    return p.next;
  };
  // For heads of equal order.
  auto tieLess = [&nextOf](Segment& a, Segment& b) {
    if (std::uint64_t u = nextOf(a), v = nextOf(b); u != v) return u < v;
    const Entry& x = *a.at;
    const Entry& y = *b.at;
    if (int c = x.Name().compare(y.Name()); c != 0) return c < 0;
    if (int c = x.Key().compare(y.Key()); c != 0) return c < 0;
    return x.Seq() + a.seq < y.Seq() + b.seq;
  };
  auto take = [&out](const Segment& p, const Entry* to) {
    for (const Entry* e = p.at; e != to; ++e) {
      // The entries of one key come together, in file order.
      if (!out.empty() && sameKey(out.back(), *e)) out.pop_back();
      out.push_back(*e);
      out.back().MoveSeq(p.seq);
    }
  };
  while (segments.size() > 1) {
    // The least head; then its segment goes on as long as it stays below
    // the least order of the others.
    std::size_t best = 0;
    std::uint64_t bestOrder = segments[0].at->order;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      const std::uint64_t o = segments[i].at->order;
      if (o < bestOrder || (o == bestOrder && tieLess(segments[i], segments[best]))) {
        best = i;
        bestOrder = o;
      }
    }
    std::uint64_t below = UINT64_MAX;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i != best) below = std::min(below, segments[i].at->order);
    }
    Segment& p = segments[best];
    const Entry* to = p.at + 1;
    while (to != p.end && to->order < below) ++to;
    take(p, to);
    p.at = to;
    p.nextKnown = false;
    // A head's name is read when it ties.
    if (p.end - p.at > static_cast<std::ptrdiff_t>(kAhead)) __builtin_prefetch(p.at[kAhead].key + p.at[kAhead].nameAt);
    if (p.at == p.end) {
      segments[best] = segments.back();
      segments.pop_back();
    }
  }
  if (!segments.empty()) take(segments.front(), segments.front().end);
}

// A map of entries in one pass; a repeated map leaves only its last. With
// runs read ahead, the main read takes each that starts where it stands;
// then the entries come sorted (sorted is set).
bool readEntries(jf::Reader& r, EntryMap& map, Texts& texts, std::size_t textSize, const SeenFunc& seen,
                 RangesAhead* ahead, bool walk) {
  map.clear();
  Entries& out = map.entries;
  if (r.Null()) return true;
  if (r.Peek() != '{') return r.Fail();
  // An entry takes well over a hundred bytes of text; room reserved but
  // never written costs nothing.
  out.reserve(textSize / 128);
  bool empty = false;
  if (!r.BeginObject(empty)) return false;
  std::string keyScratch, scratch;
  std::vector<OpenEntry> open;
  std::size_t seq = 0;  // the entries so far, the runs' included
  constexpr std::size_t kStep = 4096;
  std::size_t announce = kStep;
  std::vector<TakenRun> runs;
  // The main read's own entries are segments too, each sorted while a run
  // was still being read, the last at the end; the workers sort theirs.
  std::vector<std::size_t> ownSorted{0};  // where the sorted segments end
  auto sortOwn = [&] {
    if (out.size() == ownSorted.back()) return false;
    sortEntries(out.data() + ownSorted.back(), out.data() + out.size());
    ownSorted.push_back(out.size());
    return true;
  };
  for (bool more = !empty; more;) {
    TakenRun g;
    if (ahead != nullptr && r.Peek() != 0 && ahead->At(r.Offset(), g, sortOwn) && seq + g.count <= Entry::kMaxSeq) {
      g.seq = seq;
      seq += g.count;
      if (g.count > 0) runs.push_back(g);
      if (!r.Jump(g.end)) return false;
      if (g.closed && !r.NextMember(more)) return false;
      if (seen && seq >= announce) {
        seen(seq);
        announce = (seq / kStep + 1) * kStep;
      }
      continue;
    }
    if (!readMember(r, texts, keyScratch, scratch, seq, walk ? Nested::Walk : Nested::Skip, open,
                    [&out](const Entry& e) { out.push_back(e); })) {
      return r.Fail();
    }
    if (seq > Entry::kMaxSeq) return r.Fail();
    if (seen && seq >= announce) {
      seen(seq);
      announce = (seq / kStep + 1) * kStep;
    }
    if (!r.NextMember(more)) return false;
  }
  if (!runs.empty()) {
    (void)sortOwn();
    std::vector<Segment>& segments = map.segments;
    for (std::size_t i = 1; i < ownSorted.size(); ++i) {
      segments.push_back({out.data() + ownSorted[i - 1], out.data() + ownSorted[i], 0});
    }
    ahead->Sorted(runs, segments);
  }
  if (seen) seen(seq);
  return true;
}

// The lock file in one pass, without a document; false when the pass cannot
// tell and the document must be read.
bool readFast(jf::Reader& r, std::size_t textSize, std::int64_t& lockfileVersion, EntryMap& packages,
              EntryMap& dependencies, Texts& texts, const SeenFunc& seen, RangesAhead* ahead = nullptr) {
  if (r.Peek() != '{') return false;
  jf::Choice version("lockfileVersion"), pkgs("packages"), deps("dependencies");
  bool ok = r.Object([&](std::string_view key) {
    if (version.Takes(key)) {
      lockfileVersion = 0;
      return r.Null() || r.Int64(lockfileVersion);
    }
    if (pkgs.Takes(key)) return readEntries(r, packages, texts, textSize, seen, ahead, false);
    if (deps.Takes(key)) return readEntries(r, dependencies, texts, textSize, seen, ahead, true);
    return r.Skip();
  });
  return ok && r.Finish();
}

// The entries of a map read from the document, as readMember reads them;
// with walk, the nested ones too.
Error fromDocument(const jf::Members<DocEntry>& members, Entries& out, Texts& texts, bool walk) {
  out.reserve(members.size());
  const Error tooBig = Errorf("failed to unmarshal package-lock.json: an entry of 4 GiB or more");
  // An entry, and below it the nested objects still to read.
  struct Level {
    OpenEntry entry;
    const jf::Json* nested = nullptr;
    jf::Json::const_iterator at{};
  };
  std::vector<Level> levels;
  std::size_t seq = 0;
  // The texts of a nested entry's record live only while it is read: kept.
  auto start = [&](std::string_view key, const DocEntry& info, const jf::Json* nested) {
    Level& l = levels.emplace_back();
    OpenEntry& o = l.entry;
    o.path = key;
    if (!o.e.Set(key, seq++) || !o.e.SetVersion(texts.Keep(info.Version))) return false;
    o.e.SetDev(info.IsDevDependency);
    o.ownName = texts.Keep(info.Name);
    o.resolvedKey = texts.Keep(info.Resolved);
    o.isLink = info.Link;
    if (walk && nested != nullptr && nested->is_object()) {
      l.nested = nested;
      l.at = nested->begin();
    }
    return true;
  };
  std::string nestedKey;
  for (const auto& [key, info] : members) {
    if (!start(key, info, info.Dependencies)) return tooBig;
    while (!levels.empty()) {
      Level& l = levels.back();
      if (l.nested != nullptr && l.at != l.nested->end()) {
        auto it = l.at++;
        if (!it.value().is_object()) continue;
        DocEntry child;
        RETURN_IF_ERROR(Decode(it.value(), child)) << "failed to unmarshal package-lock.json: key " << it.key();
        nestedKey.assign(l.entry.path).append("/node_modules/").append(it.key());
        if (!start(texts.Keep(nestedKey), child, child.Dependencies)) return tooBig;
        continue;
      }
      if (!settle(l.entry, texts)) return tooBig;
      out.push_back(l.entry.e);
      levels.pop_back();
    }
  }
  return {};
}

// A link (the place of a workspace or a "file:" dependency under
// node_modules) is the entry its "resolved" names: the package is listed
// once, as that entry, under the entry's own name or else the link's. A
// link to no entry of the map keeps the name of its key and no version.
// The entries stay in entryLess order; renamed keys are kept in names.
void resolveLinks(Entries& entries, std::deque<std::string>& names) {
  std::unordered_map<std::string_view, const Entry*> linked;  // target key -> its first link
  for (const Entry& e : entries) {
    if (e.Link()) linked.emplace(e.Version(), &e);
  }
  if (linked.empty()) return;
  std::unordered_set<std::string_view> found;
  bool renamed = false;
  for (Entry& e : entries) {
    if (e.Link()) continue;
    auto it = linked.find(e.Path());
    if (it == linked.end()) continue;
    found.insert(e.Path());
    // A folder's key says nothing of the name: the link's key does.
    const bool ownName = e.Key().size() != e.Path().size() || e.nameAt != 0;
    if (ownName || e.Path().empty()) continue;
    const std::string_view linkName = it->second->Name();
    std::string& named = names.emplace_back(e.Path());
    named.push_back(Entry::kNamed);
    named.append(linkName);
    if (e.SetNamed(named, e.Path().size() + 1)) renamed = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry e = entries[i];
    if (e.Link()) {
      if (found.contains(e.Version())) continue;
      e.SetLink(false);
      (void)e.SetVersion({});
    }
    entries[kept++] = e;
  }
  entries.resize(kept);
  if (renamed) sortEntries(entries.data(), entries.data() + entries.size());
}

// Hands emit the entries of the packages that the lock file's version
// reads, at once: in name order, the keys of one name in key order; a
// repeated key counts once, with its last entry. An error comes before the
// call.
template <class Expect, class Emit>
Error emitEntries(std::int64_t lockfileVersion, EntryMap& packages, EntryMap& dependencies, Expect& expect,
                  Emit& emit) {
  EntryMap* map = nullptr;
  switch (lockfileVersion) {
    case 1: map = &dependencies; break;
    case 2: map = packages.size() == 0 ? &dependencies : &packages; break;
    case 3: map = &packages; break;
    default:
      return Errorf("unsupported lockfileVersion: %d. Supported package-lock.json versions are 1, 2, and 3",
                    lockfileVersion);
  }
  Entries& entries = map->entries;
  // The root project's entries (an empty name) sort first.
  auto root = [](const Entry& e) { return e.nameAt == e.keySize; };
  if (!map->segments.empty()) {
    std::size_t roots = 0;
    for (const Segment& p : map->segments) {
      for (const Entry* e = p.at; e != p.end && root(*e); ++e) ++roots;
    }
    // Said before the merge (repeated keys aside): the room for the
    // packages is made ready meanwhile.
    expect(map->size() - roots);
    Entries merged;
    mergeSegments(map->segments, merged);
    std::deque<std::string> names;
    resolveLinks(merged, names);
    std::size_t from = 0;
    while (from < merged.size() && root(merged[from])) ++from;
    emit(std::span<const Entry>(merged).subspan(from));
    return {};
  }
  const auto roots = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), root));
  // Said before the sort (repeated keys aside): the room for the packages
  // is made ready meanwhile.
  expect(entries.size() - roots);
  sortEntries(entries.data(), entries.data() + entries.size());
  dropRepeatedKeys(entries, roots);
  std::deque<std::string> names;
  resolveLinks(entries, names);
  emit(std::span<const Entry>(entries));
  return {};
}

// The packages of the lock file text, as emitEntries gives them. The texts
// live only during the call.
template <class Expect, class Emit>
Error readLock(std::string_view text, Expect expect, Emit emit, const SeenFunc& seen = {}) {
  std::int64_t lockfileVersion = 0;
  EntryMap packages, dependencies;
  Texts texts(text);
  // Filled only when the one pass cannot tell; the entries view them.
  Result<jf::Json> doc = jf::Json();
  jf::Members<DocEntry> docPackages, docDependencies;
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
    RETURN_IF_ERROR(fromDocument(docPackages, packages.entries, texts, false));
    RETURN_IF_ERROR(fromDocument(docDependencies, dependencies.entries, texts, true));
  }
  return emitEntries(lockfileVersion, packages, dependencies, expect, emit);
}

// Files from this size on are read in pieces: holding one whole costs a
// fresh page per 4 KiB of it, where its names and versions are a tenth.
constexpr std::int64_t kStreamFrom = std::int64_t{4} << 20;
// The piece in view; an entry of a lock file is far smaller than a quarter.
constexpr std::size_t kWindow = std::size_t{256} << 10;

// So many runs at most are read at once, the main read's included.
constexpr std::size_t kMostRanges = 4;

// The maps of a big lock file read in pieces of window bytes, as readFast
// reads them, with runs read ahead from splits (offsets in the file; by the
// processors when null): false when this read cannot tell (the file is not
// a plain readable file of minSize bytes or more within the read cap, or
// the one pass does not take it). The maps' segments view ahead's runs, so
// ahead goes after the maps are emitted, and before texts.
bool readStreamed(artifacts::FS& files, const std::string& path, std::int64_t minSize, std::int64_t cap,
                  std::size_t window, const std::vector<std::uint64_t>* splits, const SeenFunc& seen,
                  std::int64_t& lockfileVersion, EntryMap& packages, EntryMap& dependencies, Texts& texts,
                  std::optional<RangesAhead>& ahead, std::size_t* taken = nullptr, std::size_t stallAfter = 0) {
  // A link is left to the whole read: some targets do not read through one.
  auto entry = files.Stat(path);
  if (!entry.ok() || (entry->Mode & ModeType) != 0 || entry->Size < minSize) return false;
  auto file = files.Open(path);
  if (!file.ok()) return false;
  auto info = (*file)->Stat();
  if (!info.ok() || (info->Mode & ModeType) != 0 || info->Size < minSize || (cap > 0 && info->Size > cap)) {
    (void)(*file)->Close();
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info->Size);
  std::vector<std::uint64_t> bySize;
  if (splits == nullptr) {
    const std::size_t ranges = TaskGroup::DefaultWidth(kMostRanges);
    for (std::size_t i = 1; i < ranges; ++i) bySize.push_back(size / ranges * i);
    splits = &bySize;
  }
  bool capped = false;
  bool ok = false;
  {
    ahead.emplace(files, path, size, cap, window, *splits, texts, stallAfter);
    jf::Reader r(
        [&](char* buf, std::size_t n, std::uint64_t at, std::size_t& got) {
          auto read = (*file)->ReadAt(buf, n, static_cast<std::int64_t>(at));
          if (!read.ok()) return false;
          got = *read;
          // A file that grew past the cap is left to the whole read and its warning.
          if (cap > 0 && at + got > static_cast<std::uint64_t>(cap)) capped = true;
          return !capped;
        },
        window);
    ok = readFast(r, static_cast<std::size_t>(size), lockfileVersion, packages, dependencies, texts, seen,
                  ahead->Empty() ? nullptr : &*ahead);
    if (taken != nullptr) *taken = ahead->Taken();
  }
  (void)(*file)->Close();
  return ok && !capped;
}

// The packages of a big lock file read in pieces, as readLock gives them;
// false when this read cannot tell: the caller then reads it whole, which
// gives the one result and the one warning.
template <class Expect, class Emit>
bool streamLock(artifacts::FS& files, const std::string& path, const Environment& env, Expect& expect,
                Emit& emit, const SeenFunc& seen) {
  std::int64_t cap = 0;
  if (env.Target != nullptr) {
    if (auto cfg = env.Target->GetConfig()) cap = cfg->MaxReadFileBytes;
  }
  std::int64_t lockfileVersion = 0;
  EntryMap packages, dependencies;
  Texts texts;
  std::optional<RangesAhead> ahead;
  if (!readStreamed(files, path, kStreamFrom, cap, kWindow, nullptr, seen, lockfileVersion, packages, dependencies,
                    texts, ahead)) {
    return false;
  }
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
  Error err = readLock(text, expect, [&](std::span<const Entry> entries) {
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
  auto emitPackages = [&](std::span<const Entry> entries) {
    // Format 1 gives a workspace, a local package or a tarball the version
    // "file:<path>": the folder's or the tarball's package.json has the
    // version; unread, the version is unresolved. Read here, on the parse's
    // thread, before the packages are built.
    std::unordered_map<std::size_t, std::string> folderVersions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].Version().starts_with("file:")) {
        folderVersions.emplace(i, javascript::FolderVersion(files, env, path, entries[i].Version()));
      }
    }
    EmitPackages(env, emit, entries.size(), [&entries, &folderVersions](std::size_t i, Package& scratch) -> const Package& {
      if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].key);
      const Entry& e = entries[i];
      auto folder = folderVersions.empty() ? folderVersions.end() : folderVersions.find(i);
      scratch = javascript::NpmPackage(e.Name(), folder != folderVersions.end() ? folder->second
                                                                                 : std::string(e.Version()));
      scratch.DevDependency = e.Dev();
      scratch.Resolved = folder == folderVersions.end() || !javascript::IsLocalReference(folder->second);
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

RangedRead ReadInRanges(artifacts::FS& files, const std::string& path, std::size_t window,
                        const std::vector<std::uint64_t>& splits, std::size_t stallAfter, bool keepPackages) {
  RangedRead out;
  std::int64_t lockfileVersion = 0;
  EntryMap packages, dependencies;
  Texts texts;
  std::optional<RangesAhead> ahead;
  if (!readStreamed(files, path, 0, 0, window, &splits, {}, lockfileVersion, packages, dependencies, texts, ahead,
                    &out.Taken, stallAfter)) {
    return out;
  }
  out.Entries = packages.size() + dependencies.size();
  auto expect = [&](std::size_t n) {
    if (keepPackages) out.Packages.reserve(n);
  };
  auto emit = [&](std::span<const Entry> entries) {
    if (!keepPackages) return;
    for (const Entry& e : entries) out.Packages.push_back({std::string(e.Name()), {std::string(e.Version()), e.Dev()}});
  };
  out.Told = !emitEntries(lockfileVersion, packages, dependencies, expect, emit);
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewStreamingCollector("npm-package-lock", kTopic, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

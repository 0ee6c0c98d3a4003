#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/jsonfields/reader.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/entry.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/members.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/order.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/ranges.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/format.h"
#include "internal/common/taskgroup.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace {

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

// Told how many entries a map being read holds so far, now and then while
// it is read and once at its end.
using SeenFunc = std::function<void(std::size_t)>;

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

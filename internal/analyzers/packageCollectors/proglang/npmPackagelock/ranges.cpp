#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/ranges.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/members.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace {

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

}  // namespace

RangesAhead::RangesAhead(artifacts::FS& files, const std::string& path, std::uint64_t size, std::int64_t cap,
                         std::size_t window, const std::vector<std::uint64_t>& splits, Texts& texts, std::size_t stallAfter)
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

RangesAhead::~RangesAhead() {
  for (Range& g : ranges_) stop(g);
  first_.Join();  // each worker joins the next
  // The entries taken view these texts; read no more, the blocks are the main read's.
  for (Range* g : taken_) texts_.Adopt(g->texts);
  hugepages::Free(entries_, entryBlock_);
}

void RangesAhead::Sorted(const std::vector<TakenRun>& runs, std::vector<Segment>& segments) {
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

void RangesAhead::startWorker(std::size_t k, Worker& into) noexcept {
  bool started = false;
  try {
    started = into.Start([this, k] { read(k); });
  } catch (...) {
  }
  if (!started) {
    for (std::size_t i = k; i < ranges_.size(); ++i) finish(ranges_[i]);
  }
}

void RangesAhead::read(std::size_t k) noexcept {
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

void RangesAhead::finish(Range& g) noexcept {
  if (g.start.load(std::memory_order_relaxed) == Range::kUnknown) {
    g.start.store(kNoPlace, std::memory_order_release);
    g.start.notify_all();
  }
  (void)g.End();
  g.finished.store(true, std::memory_order_release);
  g.finished.notify_all();
}

void RangesAhead::readRun(Range& g) {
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

std::size_t RangesAhead::wholeHugePages(std::uint64_t n) {
  if (n < kHugePageWorthy / 2) return static_cast<std::size_t>(n);
  return static_cast<std::size_t>((n + kHugePageWorthy - 1) / kHugePageWorthy * kHugePageWorthy);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

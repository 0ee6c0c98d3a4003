#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/order.h"

#include <algorithm>
#include <cstdint>

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace {

// Full order of the entries: name, key, place in the file.
bool entryLess(const Entry& a, const Entry& b) {
  if (int c = a.Name().compare(b.Name()); c != 0) return c < 0;
  if (int c = a.Key().compare(b.Key()); c != 0) return c < 0;
  return a.Seq() < b.Seq();
}

// Whether two entries of one name, as sortEntries leaves them, have one key;
// the texts are read only when the cheap fields agree.
bool sameKey(const Entry& a, const Entry& b) {
  return a.order == b.order && a.keySize == b.keySize && a.nameAt == b.nameAt && a.Key() == b.Key();
}

}  // namespace

void sortEntries(Entry* first, Entry* last, std::size_t level) {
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

void dropRepeatedKeys(Entries& entries, std::size_t from) {
  std::size_t kept = 0;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (i + 1 < entries.size() && sameKey(entries[i + 1], e)) continue;  // a later one of the same key
    entries[kept++] = e;
  }
  entries.resize(kept);
}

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

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

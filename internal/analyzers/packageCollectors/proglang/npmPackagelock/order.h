#pragma once
// The order of the entries: a sort by name, key and place in the file that
// reads the texts seldom, and a merge of sorted segments.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/entry.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

// Sorted entries to merge, their places to be moved on by seq.
struct Segment {
  const Entry* at;
  const Entry* end;
  std::size_t seq;
  // Bytes 8 to 16 of the first entry's name, once a merge compared them.
  std::uint64_t next = 0;
  bool nextKnown = false;
};

// The texts of the sorted entries lie all over: a walk asks for them a few
// entries ahead.
inline constexpr std::size_t kAhead = 8;

// Sorts by entryLess, eight bytes of the names at a time: each entry's order
// holds bytes [8 * level, 8 * level + 8) of its name. After the sort the
// texts lie far apart; comparing the names only inside runs of equal bytes,
// and reading each name there once for its next eight, spares most of the
// cache misses of comparing texts.
void sortEntries(Entry* first, Entry* last, std::size_t level = 0);

// Keeps the last of each run of entries of one key (sorted, they stand side
// by side in file order), and drops the first from ones (the root project's,
// which sort first). Entries of one name hold the same order after
// sortEntries, so a different order tells a different key without reading
// the texts, which lie all over after the sort.
void dropRepeatedKeys(Entries& entries, std::size_t from = 0);

// Merges sorted segments into out, in entryLess order of the places moved on,
// keeping the last of the entries of one key as dropRepeatedKeys does.
void mergeSegments(std::vector<Segment>& segments, Entries& out);

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

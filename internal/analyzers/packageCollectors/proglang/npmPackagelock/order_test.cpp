#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/order.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {
namespace {

using Row = std::tuple<std::string, std::string, std::size_t>;  // name, key, place

std::vector<Row> rowsOf(const Entry* first, const Entry* last) {
  std::vector<Row> out;
  for (const Entry* e = first; e != last; ++e) out.emplace_back(std::string(e->Name()), std::string(e->Key()), e->Seq());
  return out;
}

// A key of a map of entries, with where an alias's or a folder's own name
// begins in it (after a zero byte), or npos.
struct Key {
  std::string text;
  std::size_t namedAt = std::string::npos;
};

Entry entryOf(const Key& k, std::size_t seq) {
  Entry e;
  EXPECT_TRUE(e.Set(k.text, seq));
  if (k.namedAt != std::string::npos) {
    EXPECT_TRUE(e.SetNamed(k.text, k.namedAt));
  }
  return e;
}

// Keys whose names tie in their first 8, 16, ... 48 bytes and past the
// sort's last round of eight, beside names that are prefixes of others or
// hold a zero byte or bytes above 0x7f; keys of one name under other
// parents, and names of an entry's own.
std::deque<Key> tiedKeys() {
  const std::string shared = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::deque<Key> keys;
  for (std::size_t len : {0, 1, 7, 8, 9, 16, 24, 32, 39, 40, 41, 48, 56}) {
    for (const std::string& tail : std::vector<std::string>{"", "a", "b", "\xc3\xa9", std::string("\0a", 2),
                                                            std::string(1, '\0')}) {
      const std::string name = shared.substr(0, len) + tail;
      for (const char* parent : {"", "node_modules/", "node_modules/q/node_modules/"}) keys.push_back({parent + name});
      if (!name.empty()) keys.push_back({std::string("packages/w") + Entry::kNamed + name, 11});
    }
  }
  return keys;
}

// Entries of the keys, each key at three places, in a shuffled order.
std::vector<Entry> entriesOf(const std::deque<Key>& keys) {
  std::vector<Entry> out;
  std::size_t seq = 0;
  for (std::size_t round = 0; round < 3; ++round) {
    // 7919 is prime to the count of keys: each key once a round.
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(entryOf(keys[(i * 7919 + round * 31) % keys.size()], seq++));
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 3), out.end());
  return out;
}

// The rows with only the last of each run of one key.
std::vector<Row> lastOfEachKey(const std::vector<Row>& rows) {
  std::vector<Row> out;
  for (const Row& r : rows) {
    if (!out.empty() && std::get<1>(out.back()) == std::get<1>(r)) out.pop_back();
    out.push_back(r);
  }
  return out;
}

TEST(NpmEntryOrder, SortsByNameThenKeyThenPlaceWhateverTheTies) {
  const std::deque<Key> keys = tiedKeys();
  std::vector<Entry> entries = entriesOf(keys);
  std::vector<Row> want = rowsOf(entries.data(), entries.data() + entries.size());
  std::sort(want.begin(), want.end());
  sortEntries(entries.data(), entries.data() + entries.size());
  EXPECT_EQ(rowsOf(entries.data(), entries.data() + entries.size()), want);
  // Every entry leaves the sort with the first eight bytes of its name.
  for (const Entry& e : entries) EXPECT_EQ(e.order, orderPrefix(e.Name())) << e.Key();
}

TEST(NpmEntryOrder, RepeatedKeysKeepTheirLastEntryAndTheFirstOnesGo) {
  const std::deque<Key> keys = tiedKeys();
  ASSERT_EQ(std::gcd(keys.size(), std::size_t{7919}), 1u);
  std::vector<Entry> all = entriesOf(keys);
  sortEntries(all.data(), all.data() + all.size());
  for (std::size_t from : {0, 1, 3}) {
    Entries entries(all.begin(), all.end());
    dropRepeatedKeys(entries, from);
    EXPECT_EQ(rowsOf(entries.data(), entries.data() + entries.size()),
              lastOfEachKey(rowsOf(all.data() + from, all.data() + all.size())))
        << from;
  }
  Entries once(all.begin(), all.end());
  dropRepeatedKeys(once);
  std::set<std::string> distinct;
  for (const Key& k : keys) distinct.insert(k.text);
  EXPECT_EQ(once.size(), distinct.size());
}

// Sorted segments, their places moved on by where each begins, merge into
// what sorting them all and keeping each key's last entry gives, however
// the entries fall into segments: a key's entries in several segments, a
// segment of one entry, an empty one.
TEST(NpmEntryOrder, MergedSegmentsGiveTheSortOfTheWhole) {
  const std::deque<Key> keys = tiedKeys();
  std::vector<std::size_t> order;  // the key of each place
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i) order.push_back((i * 7919 + round * 31) % keys.size());
  }
  std::vector<Entry> all;
  for (std::size_t i = 0; i < order.size(); ++i) all.push_back(entryOf(keys[order[i]], i));
  sortEntries(all.data(), all.data() + all.size());
  const std::vector<Row> want = lastOfEachKey(rowsOf(all.data(), all.data() + all.size()));
  const std::size_t n = order.size();
  const std::vector<std::vector<std::size_t>> cuts = {
      {}, {n / 2}, {1, 2, n / 3, n / 3, n - 1}, {n / 5, 2 * n / 5, 3 * n / 5, 4 * n / 5}, {7, 100, 101, 500}};
  for (const auto& cut : cuts) {
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cut.begin(), cut.end());
    bounds.push_back(n);
    // Each segment's places count from its start, as a run's do.
    std::vector<std::vector<Entry>> parts;
    std::vector<Segment> segments;
    parts.reserve(bounds.size());
    for (std::size_t i = 1; i < bounds.size(); ++i) {
      std::vector<Entry>& part = parts.emplace_back();
      for (std::size_t at = bounds[i - 1]; at < bounds[i]; ++at) part.push_back(entryOf(keys[order[at]], at - bounds[i - 1]));
      sortEntries(part.data(), part.data() + part.size());
      segments.push_back({part.data(), part.data() + part.size(), bounds[i - 1]});
    }
    Entries merged;
    mergeSegments(segments, merged);
    EXPECT_EQ(rowsOf(merged.data(), merged.data() + merged.size()), want) << cut.size() << " cuts";
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

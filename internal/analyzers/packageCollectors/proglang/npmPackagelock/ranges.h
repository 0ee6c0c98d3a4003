#pragma once
// The parallel splitter of a big lock file: workers that read runs of
// entries from places further on while the main read is behind them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/entry.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/order.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/startaway.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

inline constexpr std::uint64_t kNoPlace = UINT64_MAX;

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
              std::size_t window, const std::vector<std::uint64_t>& splits, Texts& texts, std::size_t stallAfter = 0);

  ~RangesAhead();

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
  void Sorted(const std::vector<TakenRun>& runs, std::vector<Segment>& segments);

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
  void startWorker(std::size_t k, Worker& into) noexcept;

  // The worker of range k: never throws; the run ends at the last member
  // read whole, or where the main read cut it, and is sorted: the main
  // read reads on meanwhile.
  void read(std::size_t k) noexcept;

  static void finish(Range& g) noexcept;

  void readRun(Range& g);

  // Room of n bytes and more: whole huge pages from half of one on (the
  // rest of the last one costs nothing until it is written), else n.
  static std::size_t wholeHugePages(std::uint64_t n);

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

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

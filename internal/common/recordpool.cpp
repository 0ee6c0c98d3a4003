#include "internal/common/recordpool.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/common/hugepages.h"

namespace kestrix::recordpool {
namespace {

// Blocks are aligned to their size, so a record finds its block from its
// own address.
constexpr std::size_t kBlock = std::size_t{4} << 20;
constexpr std::size_t kHeader = 64;
static_assert(kBlock - kHeader == kBlockRoom);
constexpr std::size_t kLargest = 1024;
// A thread's first block is cut only this far, in ordinary pages: a small
// scan does not pay for a huge page.
constexpr std::size_t kFirstLimit = std::size_t{256} << 10;

struct Block {
  // The records in the block, and one while a thread still cuts from it.
  std::atomic<std::size_t> refs{1};
};

// Writes every page of [p, p+n) once, so the kernel hands them over now.
// A write faults in a whole huge page where the block has them, and the
// fault takes no lock that the caller's own mappings wait for (an madvise
// that populates the range would hold the process's map lock throughout).
void populate(void* p, std::size_t n) {
  for (std::size_t at = 0; at < n; at += 4096) static_cast<volatile char*>(p)[at] = 0;
}

// A fresh block; its pages are touched first when ready, before the header
// is written.
Block* newBlock(bool huge, bool ready = false) {
  void* at = hugepages::MapAligned(kBlock, kBlock);
  if (huge) AdviseHugePages(at, kBlock);
  if (ready) populate(at, kBlock);
  return new (at) Block;
}

void release(Block* b) noexcept;

// Blocks made ready on a helper thread for records that a parse has
// announced: fresh memory costs its zeroing (and on some hosts a fault per
// page), which the helper pays while the parse is still reading.
class Stock {
 public:
  static Stock& Get() {
    // Never destroyed: its helper thread is never stopped and may still be
    // working when the process ends.
    static Stock* stock = new Stock;
    return *stock;
  }

  void Expect(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_);
    owed_ += static_cast<std::ptrdiff_t>(n);
    busy_ = true;
    if (owed_ < kWorthABlock) return;
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        // No helper: the records fault their pages in themselves, as without the announcement.
        owed_ = 0;
        started_ = false;
        return;
      }
    }
    wake_.notify_one();
  }

  std::size_t Ready() const { return count_.load(std::memory_order_relaxed); }

  // A ready block, or nullptr when none is.
  Block* Take() {
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(m_);
    if (ready_.empty()) return nullptr;
    Block* b = ready_.back();
    ready_.pop_back();
    count_.store(ready_.size(), std::memory_order_relaxed);
    busy_ = true;
    wake_.notify_one();
    return b;
  }

 private:
  static constexpr std::size_t kUsable = kBlockRoom;
  // Only a block's worth of announced records makes a block: the last,
  // partly filled block of a parse is its own, touched only as far as used.
  static constexpr std::ptrdiff_t kWorthABlock = static_cast<std::ptrdiff_t>(kUsable);
  // Ready blocks beyond use are memory nobody asked for yet: at most this many wait.
  static constexpr std::size_t kMostReady = 8;
  // Ready blocks go back to the system after this long without an
  // announcement or a taker.
  static constexpr std::chrono::milliseconds kIdle{1000};

  void run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      const bool woken =
          wake_.wait_for(lock, kIdle, [this] { return owed_ >= kWorthABlock && ready_.size() < kMostReady; });
      if (!woken) {
        // Announced records that never came (a file that failed after its
        // read) do not keep their blocks for the rest of the process.
        if (!busy_) dropReady(lock);
        busy_ = false;
        continue;
      }
      owed_ -= static_cast<std::ptrdiff_t>(kUsable);
      lock.unlock();
      Block* b = nullptr;
      try {
        b = newBlock(true, true);
      } catch (const std::bad_alloc&) {
        // The records will ask the system for their own blocks.
      }
      lock.lock();
      if (b != nullptr) {
        ready_.push_back(b);
        count_.store(ready_.size(), std::memory_order_relaxed);
      }
    }
  }

  void dropReady(std::unique_lock<std::mutex>& lock) {
    std::vector<Block*> gone;
    gone.swap(ready_);
    count_.store(0, std::memory_order_relaxed);
    owed_ = 0;
    lock.unlock();
    for (Block* b : gone) release(b);
    lock.lock();
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::ptrdiff_t owed_ = 0;  // bytes announced and not yet backed by a block
  bool busy_ = false;        // records were announced or a block taken since the helper last looked
  bool started_ = false;
  std::vector<Block*> ready_;
  std::atomic<std::size_t> count_{0};
};

void release(Block* b) noexcept {
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  b->~Block();
  hugepages::Unmap(b, kBlock);
}

struct Cursor {
  Block* block = nullptr;
  std::size_t used = 0;
  std::size_t limit = 0;
  bool first = true;
  ~Cursor() {
    if (block) release(block);
  }
};

thread_local Cursor cursor;

bool fromHeap(std::size_t n, std::size_t align) {
  return kPlainHeapOnly || n == 0 || n > kLargest || align > kHeader;
}

}  // namespace

void* Allocate(std::size_t n, std::size_t align) {
  if (fromHeap(n, align)) {
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(n, std::align_val_t(align));
    return ::operator new(n);
  }
  Cursor& c = cursor;
  std::size_t at = (c.used + align - 1) & ~(align - 1);
  if (c.block == nullptr || at + n > c.limit) {
    Block* b = Stock::Get().Take();
    // A ready block is a whole one, even as a thread's first.
    const bool small = b == nullptr && c.first;
    if (b == nullptr) b = newBlock(!c.first);
    if (c.block) release(c.block);
    c.block = b;
    c.limit = small ? kFirstLimit : kBlock;
    c.first = false;
    at = kHeader;
  }
  c.used = at + n;
  c.block->refs.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<char*>(c.block) + at;
}

void Expect(std::size_t n) {
  if (kPlainHeapOnly) return;
  Stock::Get().Expect(n);
}

std::size_t BlocksReady() { return Stock::Get().Ready(); }

void Free(void* p, std::size_t n, std::size_t align) noexcept {
  if (p == nullptr) return;
  if (fromHeap(n, align)) {
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator delete(p, std::align_val_t(align));
    return ::operator delete(p);
  }
  release(reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlock - 1)));
}

}  // namespace kestrix::recordpool

#include "internal/common/recordpool.h"

#include <atomic>
#include <cstdint>

#include "internal/common/hugepages.h"

namespace kestrix::recordpool {
namespace {

// Blocks are aligned to their size, so a record finds its block from its
// own address.
constexpr std::size_t kBlock = std::size_t{4} << 20;
constexpr std::size_t kHeader = 64;
constexpr std::size_t kLargest = 1024;
// A thread's first block is cut only this far, in ordinary pages: a small
// scan does not pay for a huge page.
constexpr std::size_t kFirstLimit = std::size_t{256} << 10;

struct Block {
  // The records in the block, and one while a thread still cuts from it.
  std::atomic<std::size_t> refs{1};
};

Block* newBlock(bool huge) {
  void* at = hugepages::MapAligned(kBlock, kBlock);
  if (huge) AdviseHugePages(at, kBlock);
  return new (at) Block;
}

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
    Block* b = newBlock(!c.first);
    if (c.block) release(c.block);
    c.block = b;
    c.limit = c.first ? kFirstLimit : kBlock;
    c.first = false;
    at = kHeader;
  }
  c.used = at + n;
  c.block->refs.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<char*>(c.block) + at;
}

void Free(void* p, std::size_t n, std::size_t align) noexcept {
  if (p == nullptr) return;
  if (fromHeap(n, align)) {
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator delete(p, std::align_val_t(align));
    return ::operator delete(p);
  }
  release(reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlock - 1)));
}

}  // namespace kestrix::recordpool

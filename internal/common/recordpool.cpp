#include "internal/common/recordpool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define KX_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_POOL_OFF 1
#endif
#endif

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
  void* raw = ::mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t at = (begin + kBlock - 1) & ~(kBlock - 1);
  const std::uintptr_t end = begin + 2 * kBlock;
  if (at > begin) ::munmap(raw, at - begin);
  if (end > at + kBlock) ::munmap(reinterpret_cast<void*>(at + kBlock), end - (at + kBlock));
#ifdef MADV_HUGEPAGE
  if (huge) (void)::madvise(reinterpret_cast<void*>(at), kBlock, MADV_HUGEPAGE);
#else
  (void)huge;
#endif
  return new (reinterpret_cast<void*>(at)) Block;
}

void release(Block* b) noexcept {
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  b->~Block();
  ::munmap(b, kBlock);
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
#ifdef KX_POOL_OFF
  (void)n;
  (void)align;
  return true;
#else
  return n == 0 || n > kLargest || align > kHeader;
#endif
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

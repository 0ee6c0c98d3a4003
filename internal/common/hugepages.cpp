#include "internal/common/hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestrix {
namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;

bool fromHeap(std::size_t n) { return kPlainHeapOnly || n < kHugePageWorthy; }

std::size_t mappedSize(std::size_t n) { return (n + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void AdviseHugePages(const void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + n) & ~(kHuge - 1);
  if (p == nullptr || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

namespace hugepages {

void* MapAligned(std::size_t size, std::size_t align) {
  // More than asked, to cut an aligned span out of.
  void* raw = ::mmap(nullptr, size + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t at = (begin + align - 1) & ~(std::uintptr_t{align} - 1);
  const std::uintptr_t end = begin + size + align;
  if (at > begin) ::munmap(raw, at - begin);
  if (end > at + size) ::munmap(reinterpret_cast<void*>(at + size), end - (at + size));
  return reinterpret_cast<void*>(at);
}

void Unmap(void* p, std::size_t size) noexcept { ::munmap(p, size); }

void* Allocate(std::size_t n) {
  if (fromHeap(n)) return ::operator new(n);
  const std::size_t size = mappedSize(n);
  void* p = MapAligned(size, kHuge);
  AdviseHugePages(p, size);
  return p;
}

void Free(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (fromHeap(n)) return ::operator delete(p);
  Unmap(p, mappedSize(n));
}

}  // namespace hugepages
}  // namespace kestrix

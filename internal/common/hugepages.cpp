#include "internal/common/hugepages.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace kestrix {
namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;

bool fromHeap(std::size_t n) { return kPlainHeapOnly || n < kHugePageWorthy; }

std::size_t mappedSize(std::size_t n) { return (n + kHuge - 1) & ~(kHuge - 1); }

// Big buffers freed by one step of a scan (a parse's records) are about the
// size the next step asks for (de-duplication's table): a few are kept for
// it, already backed, instead of going back to the system to be zeroed
// again. A kept mapping may be bigger than the buffer it next serves; the
// buffers lent out that way remember their true size.
class Spares {
 public:
  static Spares& Get() {
    static Spares* spares = new Spares;  // never destroyed: buffers may be freed at exit
    return *spares;
  }

  void* Take(std::size_t size) {
    std::lock_guard<std::mutex> lock(m_);
    Span* best = nullptr;
    for (Span& s : kept_) {
      if (s.at != nullptr && s.size >= size && s.size <= size * kMostWaste && (!best || s.size < best->size)) best = &s;
    }
    if (best == nullptr) return nullptr;
    Span lent = *best;
    *best = {};
    if (lent.size != size) {
      for (Span& s : lent_) {
        if (s.at == nullptr) {
          s = lent;
          return lent.at;
        }
      }
      // No room to remember the true size: the spare goes back whole.
      ::munmap(lent.at, lent.size);
      return nullptr;
    }
    return lent.at;
  }

  void Give(void* p, std::size_t size) noexcept {
    std::unique_lock<std::mutex> lock(m_);
    for (Span& s : lent_) {
      if (s.at == p) {
        size = s.size;
        s = {};
        break;
      }
    }
    Span gone{p, size};
    if (size <= kLargestKept) {
      // The smallest kept one makes room.
      Span* slot = &kept_[0];
      for (Span& s : kept_) {
        if (s.at == nullptr || s.size < slot->size) slot = &s;
        if (s.at == nullptr) break;
      }
      if (slot->at == nullptr || slot->size < size) std::swap(*slot, gone);
    }
    lock.unlock();
    if (gone.at != nullptr) ::munmap(gone.at, gone.size);
  }

 private:
  struct Span {
    void* at = nullptr;
    std::size_t size = 0;
  };
  static constexpr std::size_t kLargestKept = std::size_t{32} << 20;
  static constexpr std::size_t kMostWaste = 4;
  std::mutex m_;
  std::array<Span, 2> kept_{};
  std::array<Span, 8> lent_{};
};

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
  if (void* kept = Spares::Get().Take(size)) return kept;
  void* p = MapAligned(size, kHuge);
  AdviseHugePages(p, size);
  return p;
}

void Free(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (fromHeap(n)) return ::operator delete(p);
  Spares::Get().Give(p, mappedSize(n));
}

}  // namespace hugepages
}  // namespace kestrix

#pragma once
// Big buffers that are about to be filled. On this kind of host every fresh
// 4 KiB page costs a fault of its own; a buffer of many megabytes backed by
// 2 MiB pages takes a few faults instead of thousands.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace kestrix {

// Asks that the untouched pages of [p, p+n) come as huge pages where the
// system allows; only whole, aligned 2 MiB spans inside the range are
// affected, so a smaller buffer is left alone. Never fails: the advice is
// dropped when the system does not take it. Memory already written keeps
// its contents.
void AdviseHugePages(const void* p, std::size_t n);

// Room of this size and more is worth whole huge pages.
inline constexpr std::size_t kHugePageWorthy = std::size_t{2} << 20;

// The leak check of AddressSanitizer does not look into memory mapped by
// hand: under it, every pool and big buffer comes from the ordinary heap.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPlainHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPlainHeapOnly = true;
#else
inline constexpr bool kPlainHeapOnly = false;
#endif
#else
inline constexpr bool kPlainHeapOnly = false;
#endif

namespace hugepages {
// A fresh mapping of size bytes at an address that is a multiple of align (a
// power of two); Unmap(p, size) returns it. Throws std::bad_alloc.
void* MapAligned(std::size_t size, std::size_t align);
void Unmap(void* p, std::size_t size) noexcept;

// n bytes from a mapping of its own, aligned to 2 MiB and advised as huge
// pages, for n of kHugePageWorthy and more; else from the heap. The room
// is not cleared: a big buffer freed a moment ago may serve again.
void* Allocate(std::size_t n);
// p from Allocate(n).
void Free(void* p, std::size_t n) noexcept;
}  // namespace hugepages

// For big arrays that are filled at once (tables, parse records): room of
// kHugePageWorthy and more is whole huge pages, without the ordinary pages
// a heap chunk has at its unaligned ends.
template <class T>
class HugePageAllocator {
 public:
  using value_type = T;
  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(hugepages::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { hugepages::Free(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// For big arrays of trivial T that are filled at once: n elements in room
// from hugepages::Allocate, not cleared, given back when it goes.
template <class T>
class HugeArray {
  // Never constructed nor destroyed element by element.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  HugeArray() = default;
  explicit HugeArray(std::size_t n) : p_(static_cast<T*>(hugepages::Allocate(n * sizeof(T)))), n_(n) {}
  HugeArray(HugeArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  HugeArray& operator=(HugeArray&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ~HugeArray() { release(); }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* data() const { return p_; }
  T& operator[](std::size_t i) const { return p_[i]; }
  T* begin() const { return p_; }
  T* end() const { return p_ + n_; }

 private:
  void release() noexcept {
    if (p_ != nullptr) hugepages::Free(p_, n_ * sizeof(T));
  }
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace kestrix

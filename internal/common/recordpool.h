#pragma once
// Room for the many small records a big scan makes (a finding and its
// package URL per package), cut from big blocks instead of one heap chunk
// each. Past the first block of a thread the blocks are backed by huge
// pages where the system allows, so tens of thousands of records touch a
// few pages instead of thousands. A block goes back to the system when the
// last record in it is freed, on whatever thread.
//
//   auto f = std::allocate_shared<Finding>(PoolAllocator<Finding>(), ...);
#include <cstddef>
#include <new>

namespace kestrix {

namespace recordpool {
// The room for records in one block: a thread that cuts this many bytes of
// records, starting on a block of its own, fills that block and no other.
inline constexpr std::size_t kBlockRoom = (std::size_t{4} << 20) - 64;
// Room for n bytes aligned to align; sizes above a small limit, and every
// size under AddressSanitizer (its leak check does not look into the
// blocks), come from the ordinary heap.
void* Allocate(std::size_t n, std::size_t align);
// The caller is about to cut about n more bytes of records (a parse that
// has read that many packages so far says so as it goes): blocks for them
// are made ready on a helper thread meanwhile. Only a hint; records past
// what was announced take their blocks as before.
void Expect(std::size_t n);
// How many blocks are ready and not yet taken.
std::size_t BlocksReady();
// p from Allocate with the same n and align.
void Free(void* p, std::size_t n, std::size_t align) noexcept;
}  // namespace recordpool

template <class T>
class PoolAllocator {
 public:
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(recordpool::Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { recordpool::Free(p, n * sizeof(T), alignof(T)); }

  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kestrix

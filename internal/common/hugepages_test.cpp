#include "internal/common/hugepages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrix {
namespace {

// The advice only changes how untouched pages are backed: what a buffer
// holds stays, whatever its size and alignment.
TEST(AdviseHugePages, KeepsContentsOfAnyRange) {
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{3} << 20, std::size_t{9} << 20}) {
    std::string buf(size, 'x');
    for (std::size_t i = 0; i < size; i += 4096) buf[i] = static_cast<char>('a' + i % 26);
    const std::string before = buf;
    AdviseHugePages(buf.data(), buf.size());
    buf.append(1 << 20, 'y');  // room past the advised range, grown after
    EXPECT_EQ(buf.substr(0, size), before) << size;
  }
  AdviseHugePages(nullptr, 1 << 22);  // nothing to advise
}

// Arrays that grow from heap room into mapped room and back keep their
// elements; mapped room is aligned for whole huge pages.
TEST(HugePageAllocator, ArraysGrowAcrossTheThreshold) {
  std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> v;
  for (std::uint64_t i = 0; i < 1'500'000; ++i) v.push_back(i * 7);  // past 8 MiB
  for (std::uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 7);
  if (!kPlainHeapOnly) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::uintptr_t{2} << 20), 0u);
  }
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v.back(), 63u);
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> text(5 << 20, 'q');
  text += "end";
  EXPECT_EQ(text.substr(text.size() - 4), "qend");
}

// A big buffer just freed serves the next one of its size or somewhat
// smaller, which gives it back whole: the mapping is neither lost nor cut.
TEST(HugePages, FreedBuffersServeAgain) {
  if (kPlainHeapOnly) GTEST_SKIP() << "big buffers come from the heap in this build";
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kBig = 30 * kMiB;  // bigger than what other tests leave behind
  auto* a = static_cast<char*>(hugepages::Allocate(kBig));
  auto* b = static_cast<char*>(hugepages::Allocate(kBig));
  std::memset(a, 'a', kBig);
  hugepages::Free(a, kBig);
  hugepages::Free(b, kBig);
  auto ours = [&](char* p) { return p == a || p == b; };

  auto* smaller = static_cast<char*>(hugepages::Allocate(12 * kMiB));
  EXPECT_TRUE(ours(smaller));
  std::memset(smaller, 's', 12 * kMiB);
  hugepages::Free(smaller, 12 * kMiB);
  auto* whole = static_cast<char*>(hugepages::Allocate(kBig));
  auto* other = static_cast<char*>(hugepages::Allocate(kBig));
  EXPECT_TRUE(ours(whole));
  EXPECT_TRUE(ours(other));
  EXPECT_NE(whole, other);
  whole[kBig - 1] = 'e';  // each whole mapping is still there
  other[kBig - 1] = 'e';
  // Far smaller needs take fresh room rather than a much bigger spare.
  hugepages::Free(other, kBig);
  auto* tiny = static_cast<char*>(hugepages::Allocate(2 * kMiB));
  EXPECT_FALSE(ours(tiny));
  hugepages::Free(tiny, 2 * kMiB);
  hugepages::Free(whole, kBig);
}

}  // namespace
}  // namespace kestrix

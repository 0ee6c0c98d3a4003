#include "internal/common/hugepages.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  if (!kPlainHeapOnly) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::uintptr_t{2} << 20), 0u);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v.back(), 63u);
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> text(5 << 20, 'q');
  text += "end";
  EXPECT_EQ(text.substr(text.size() - 4), "qend");
}

}  // namespace
}  // namespace kestrix

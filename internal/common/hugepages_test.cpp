#include "internal/common/hugepages.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kestrix

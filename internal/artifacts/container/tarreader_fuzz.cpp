// libFuzzer target: any bytes as a layer's tar stream. The reader must
// never crash, never give an entry more content than its size says, and
// pass over the holes of a sparse entry without reading them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/artifacts/container/tarreader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrix::Result;
  std::size_t pos = 0;
  kestrix::artifacts::container::TarReader tr([&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min(n, size - pos);
    std::memcpy(buf, data + pos, k);
    pos += k;
    return k;
  });
  char buf[4096];
  for (int entries = 0; entries < 10000; ++entries) {
    auto h = tr.Next();
    if (!h.ok() || !*h) return 0;
    std::int64_t got = 0;
    for (;;) {
      got += tr.SkipHole();
      auto r = tr.Read(buf, sizeof buf);
      if (!r.ok()) break;
      if (*r == 0) {
        // A whole entry is exactly its size; the end comes only there.
        if (got != (*h)->Size && !(got < (*h)->Size && !(*h)->Sparse)) __builtin_trap();
        break;
      }
      got += static_cast<std::int64_t>(*r);
      if (got > (*h)->Size) __builtin_trap();
    }
  }
  return 0;
}

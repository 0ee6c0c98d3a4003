#pragma once
// Shared by the fuzz targets: read a section window to its end and check it
// never yields more than the input holds.
#include <cstddef>

#include "internal/fileutils/exe/io.h"

namespace kestrix::fileutils::exe::fuzz {

inline void Drain(SectionReader& r, std::size_t inputSize) {
  if (r.Offset() < 0 || r.Size() < 0 || static_cast<std::size_t>(r.Offset() + r.Size()) > inputSize) __builtin_trap();
  char buf[512];
  std::size_t total = 0;
  for (;;) {
    auto k = r.Read(buf, sizeof buf);
    if (!k.ok() || k.value() == 0) break;
    total += k.value();
    if (total > inputSize) __builtin_trap();
  }
}

}  // namespace kestrix::fileutils::exe::fuzz

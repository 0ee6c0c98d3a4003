#pragma once
// Little-endian integers of the Windows formats; their reads go through the
// common reader layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/reader.h"

namespace kestrix::windows {

// Little-endian integers from raw bytes; the caller guarantees the width.
inline std::uint16_t LE16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
inline std::uint32_t LE32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
         (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
inline std::uint64_t LE64(const char* p) {
  return static_cast<std::uint64_t>(LE32(p)) | (static_cast<std::uint64_t>(LE32(p + 4)) << 32);
}

}  // namespace kestrix::windows

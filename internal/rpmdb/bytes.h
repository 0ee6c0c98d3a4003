#pragma once
// Fixed-width integers of either byte order out of untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/common/reader.h"

namespace kestrix::rpmdb {

// The caller has checked that p holds enough bytes.
inline std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>((p[1] << 8) | p[0]); }
inline std::uint32_t le32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
inline std::uint16_t get16(const unsigned char* p, bool bigEndian) { return bigEndian ? be16(p) : le16(p); }
inline std::uint32_t get32(const unsigned char* p, bool bigEndian) { return bigEndian ? be32(p) : le32(p); }

inline const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace kestrix::rpmdb

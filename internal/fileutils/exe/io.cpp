/*
 * Decodes integers and name fields from raw bytes. Values are put together by shifts, so neither
 * the host's byte order nor the alignment of p matters; the caller must provide enough bytes.
 */
#include "internal/fileutils/exe/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/common/fs.h"

namespace kestrix::fileutils::exe {

std::uint16_t U16(const unsigned char* p, ByteOrder bo) {
  // Bytes 34 12 (hex) give 0x1234 as little endian and 0x3412 as big.
  return bo == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                 : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t U32(const unsigned char* p, ByteOrder bo) {
  if (bo == ByteOrder::Little) {
    // Widened before shifting, since a top byte of 0x80 or more would not fit an int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t U64(const unsigned char* p, ByteOrder bo) {
  // U32 orders the bytes within each half; only the order of the halves is left.
  std::uint64_t a = U32(p, bo), b = U32(p + 4, bo);
  return bo == ByteOrder::Little ? (b << 32) | a : (a << 32) | b;
}

std::string FixedName(const unsigned char* p, std::size_t n) {
  // A field filled to the end has no NUL, so n ends the name.
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace kestrix::fileutils::exe

#pragma once
// Zip archives written by the tests: entries of given bytes, or of many
// zeros made without ever holding them (archive bombs at any size for the
// price of their compressed bytes).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::analyzers::packageCollectors::proglang::jar::testzips {

struct Entry {
  std::string Name;
  std::string Data{};
  std::uint32_t Zeros = 0;  // when not 0: the entry is that many zero bytes, Data unused
  std::int64_t Declared = -1;  // when not -1: the size the headers give instead of the true one
};

namespace detail {

inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Raw deflate of data; flush Z_FULL_FLUSH leaves the stream open and byte
// aligned with no history, so the same input always gives the same bytes.
inline std::string deflateRaw(const std::string& data, int flush) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// n zero bytes, deflated: one flushed piece of a MiB repeated, then the rest.
inline std::string deflateZeros(std::uint32_t n, std::uint32_t& crc) {
  constexpr std::uint32_t kPiece = 1u << 20;
  const std::string zeros(kPiece, '\0');
  const std::string piece = deflateRaw(zeros, Z_FULL_FLUSH);
  const uLong pieceCRC = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kPiece);
  std::string out;
  uLong c = crc32(0, Z_NULL, 0);
  std::uint32_t left = n;
  for (; left > kPiece; left -= kPiece) {
    out += piece;
    c = crc32_combine(c, pieceCRC, kPiece);
  }
  const std::string rest(left, '\0');
  out += deflateRaw(rest, Z_FINISH);
  c = crc32_combine(c, crc32(0, reinterpret_cast<const Bytef*>(rest.data()), left), left);
  crc = static_cast<std::uint32_t>(c);
  return out;
}

}  // namespace detail

// A zip archive of the entries, in order, each deflated.
inline std::string Zip(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::uint32_t crc = 0, size = 0;
    std::string data;
    if (e.Zeros != 0) {
      data = detail::deflateZeros(e.Zeros, crc);
      size = e.Zeros;
    } else {
      data = detail::deflateRaw(e.Data, Z_FINISH);
      crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()), e.Data.size()));
      size = static_cast<std::uint32_t>(e.Data.size());
    }
    if (e.Declared >= 0) size = static_cast<std::uint32_t>(e.Declared);
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto header = [&](std::string& s, bool inCentral) {
      detail::put32(s, inCentral ? 0x02014b50 : 0x04034b50);
      if (inCentral) detail::put16(s, 0x031e);  // made by: Unix
      detail::put16(s, 20);                      // needed: 2.0
      detail::put16(s, 0);                       // flags
      detail::put16(s, 8);                       // deflate
      detail::put16(s, 0);                       // time
      detail::put16(s, 0x21);                    // date: 1980-01-01
      detail::put32(s, crc);
      detail::put32(s, static_cast<std::uint32_t>(data.size()));
      detail::put32(s, size);
      detail::put16(s, static_cast<std::uint32_t>(e.Name.size()));
      detail::put16(s, 0);  // extra
      if (inCentral) {
        detail::put16(s, 0);                 // comment
        detail::put16(s, 0);                 // disk
        detail::put16(s, 0);                 // internal attributes
        detail::put32(s, 0100644u << 16);    // external attributes: a regular file
        detail::put32(s, offset);
      }
      s += e.Name;
    };
    header(out, false);
    out += data;
    header(central, true);
  }
  const auto cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  detail::put32(out, 0x06054b50);
  detail::put16(out, 0);
  detail::put16(out, 0);
  detail::put16(out, static_cast<std::uint32_t>(entries.size()));
  detail::put16(out, static_cast<std::uint32_t>(entries.size()));
  detail::put32(out, static_cast<std::uint32_t>(central.size()));
  detail::put32(out, cdOffset);
  detail::put16(out, 0);
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar::testzips

#include "internal/artifacts/container/tarreader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrix::artifacts::container {

namespace {

constexpr std::size_t kBlock = 512;
// Long names and pax records larger than this are not believed.
constexpr std::int64_t kMaxMetaSize = 1 << 20;

std::string cString(const char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  return std::string(p, len);
}

// An octal field, or a base-256 one when its first byte has the high bit.
Result<std::int64_t> numeric(const char* p, std::size_t n) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  if (n > 0 && (b[0] & 0x80) != 0) {
    if (b[0] == 0xff) return ErrInvalidTarHeader();  // negative
    std::uint64_t v = b[0] & 0x7f;
    for (std::size_t i = 1; i < n; ++i) {
      if (v >> 55) return ErrInvalidTarHeader();
      v = (v << 8) | b[i];
    }
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return ErrInvalidTarHeader();
    return static_cast<std::int64_t>(v);
  }
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  std::int64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v > (INT64_MAX >> 3)) return ErrInvalidTarHeader();
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  for (; i < n; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return ErrInvalidTarHeader();
  }
  (void)any;
  return v;
}

bool checksumOK(const char* blk) {
  auto stored = numeric(blk + 148, 8);
  if (!stored.ok()) return false;
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    char c = (i >= 148 && i < 156) ? ' ' : blk[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return *stored == unsignedSum || *stored == signedSum;
}

bool allZero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

struct paxRecords {
  std::optional<std::string> path, linkpath;
  std::optional<std::int64_t> size;
};

Result<paxRecords> parsePax(std::string_view data) {
  paxRecords out;
  while (!data.empty()) {
    auto sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0) return ErrInvalidTarHeader();
    std::size_t len = 0;
    for (std::size_t i = 0; i < sp; ++i) {
      if (data[i] < '0' || data[i] > '9') return ErrInvalidTarHeader();
      len = len * 10 + static_cast<std::size_t>(data[i] - '0');
      if (len > data.size()) return ErrInvalidTarHeader();
    }
    if (len <= sp + 1 || data[len - 1] != '\n') return ErrInvalidTarHeader();
    std::string_view rec = data.substr(sp + 1, len - sp - 2);
    data.remove_prefix(len);
    auto eq = rec.find('=');
    if (eq == std::string_view::npos) return ErrInvalidTarHeader();
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "linkpath") {
      out.linkpath = std::string(value);
    } else if (key == "size") {
      std::int64_t v = 0;
      if (value.empty()) return ErrInvalidTarHeader();
      for (char c : value) {
        if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return ErrInvalidTarHeader();
        v = v * 10 + (c - '0');
      }
      out.size = v;
    }
  }
  return out;
}

}  // namespace

const Error& ErrInvalidTarHeader() {
  static const Error e = Error::New("archive/tar: invalid tar header");
  return e;
}

TarReader::TarReader(ReadFn src, SkipFn skip) : src_(std::move(src)), skip_(std::move(skip)) {}

Error TarReader::readFull(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ASSIGN_OR_RETURN(auto r, src_(buf + got, n - got));
    if (r == 0) return ErrUnexpectedEOF();
    got += r;
    pos_ += static_cast<std::int64_t>(r);
  }
  return {};
}

Error TarReader::skipBytes(std::int64_t n) {
  if (n <= 0) return {};
  if (skip_) {
    RETURN_IF_ERROR(skip_(n));
    pos_ += n;
    return {};
  }
  char buf[8192];
  while (n > 0) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof buf));
    RETURN_IF_ERROR(readFull(buf, want));
    n -= static_cast<std::int64_t>(want);
  }
  return {};
}

Result<std::string> TarReader::readEntryData(std::int64_t size) {
  if (size < 0 || size > kMaxMetaSize) return ErrInvalidTarHeader();
  std::string data(static_cast<std::size_t>(size), '\0');
  RETURN_IF_ERROR(readFull(data.data(), data.size()));
  RETURN_IF_ERROR(skipBytes((static_cast<std::int64_t>(kBlock) - size % kBlock) % kBlock));
  return data;
}

Result<std::optional<TarHeader>> TarReader::Next() {
  if (done_) return std::optional<TarHeader>();
  RETURN_IF_ERROR(skipBytes(remaining_ + padding_));
  remaining_ = padding_ = 0;

  std::optional<std::string> longName, longLink;
  paxRecords pax;
  char blk[kBlock];
  for (;;) {
    // A clean end of the stream between entries ends the archive too.
    ASSIGN_OR_RETURN(auto first, src_(blk, kBlock));
    if (first == 0) {
      done_ = true;
      return std::optional<TarHeader>();
    }
    pos_ += static_cast<std::int64_t>(first);
    if (first < kBlock) {
      RETURN_IF_ERROR(readFull(blk + first, kBlock - first));
    }
    if (allZero(blk, kBlock)) {
      done_ = true;
      return std::optional<TarHeader>();
    }
    if (!checksumOK(blk)) return ErrInvalidTarHeader();
    ASSIGN_OR_RETURN(auto size, numeric(blk + 124, 12));
    char type = blk[156];
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      auto data = readEntryData(size);
      RETURN_IF_ERROR(data);
      if (type == 'L') longName = cString(data->data(), data->size());
      if (type == 'K') longLink = cString(data->data(), data->size());
      if (type == 'x') {
        ASSIGN_OR_RETURN(auto recs, parsePax(*data));
        if (recs.path) pax.path = recs.path;
        if (recs.linkpath) pax.linkpath = recs.linkpath;
        if (recs.size) pax.size = recs.size;
      }
      continue;
    }

    TarHeader h;
    h.Name = cString(blk, 100);
    std::string_view magic(blk + 257, 8);
    if (magic.substr(0, 6) == std::string_view("ustar\0", 6)) {
      std::string prefix = cString(blk + 345, 155);
      if (!prefix.empty()) h.Name = prefix + "/" + h.Name;
    }
    h.Linkname = cString(blk + 157, 100);
    ASSIGN_OR_RETURN(auto mode, numeric(blk + 100, 8));
    h.Mode = mode;
    h.Size = size;
    if (longName) h.Name = *longName;
    if (longLink) h.Linkname = *longLink;
    if (pax.path) h.Name = *pax.path;
    if (pax.linkpath) h.Linkname = *pax.linkpath;
    if (pax.size) h.Size = *pax.size;
    h.Typeflag = type;
    if (type == '\0' || type == '7') h.Typeflag = (!h.Name.empty() && h.Name.back() == '/') ? '5' : '0';
    // Links, devices, pipes and directories carry no data, whatever their size field says.
    bool headerOnly = std::string_view("123456").find(h.Typeflag) != std::string_view::npos;
    std::int64_t dataSize = headerOnly ? 0 : h.Size;
    if (dataSize < 0) return ErrInvalidTarHeader();
    remaining_ = dataSize;
    padding_ = (static_cast<std::int64_t>(kBlock) - dataSize % kBlock) % kBlock;
    dataOffset_ = pos_;
    return std::optional<TarHeader>(std::move(h));
  }
}

Result<std::size_t> TarReader::Read(char* buf, std::size_t n) {
  if (remaining_ <= 0 || n == 0) return std::size_t{0};
  auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(n)));
  ASSIGN_OR_RETURN(auto r, src_(buf, want));
  if (r == 0) return ErrUnexpectedEOF();
  pos_ += static_cast<std::int64_t>(r);
  remaining_ -= static_cast<std::int64_t>(r);
  return r;
}

}  // namespace kestrix::artifacts::container

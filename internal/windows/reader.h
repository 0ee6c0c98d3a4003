#pragma once
// Positioned and sequential readers over untrusted bytes. A read that
// reaches the end of the data gives fewer bytes than asked and no error;
// ReadFullAt turns that into the end-of-input errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::windows {

// "EOF": nothing could be read. "unexpected EOF": only part could be read.
const Error& ErrEOF();
const Error& ErrUnexpectedEOF();

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Fewer than n bytes only at the end of the data; a negative offset fails.
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // 0 at the end of the data.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// Exactly n bytes at off, else ErrEOF (none) or ErrUnexpectedEOF (some).
Error ReadFullAt(ReaderAt& r, char* buf, std::size_t n, std::int64_t off);
// Exactly n bytes from the current position, with the same errors.
Error ReadFull(Reader& r, char* buf, std::size_t n);

// The window [base, base+length) of another reader; also a sequential
// reader with its own position. Positions count from base.
class SectionReader : public ReaderAt, public Reader {
 public:
  SectionReader(ReaderAt* r, std::int64_t base, std::int64_t length);
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override;
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::int64_t Size() const { return length_; }
  std::int64_t Position() const { return pos_; }
  void SeekTo(std::int64_t pos) { pos_ = pos; }

 private:
  ReaderAt* r_;
  std::int64_t base_;
  std::int64_t length_;
  std::int64_t pos_ = 0;
};

// Positioned reads over bytes held in memory (not copied: the bytes must
// outlive the reader).
class BytesReaderAt : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string_view data) : data_(data) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override;
  std::int64_t Size() const { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::string_view data_;
};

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

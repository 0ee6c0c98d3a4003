#pragma once
// Byte streams: readers, seekers and the in-memory forms the transport uses.
#include <cstdint>
#include <memory>
#include <string>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace wexby::io {

using kestrix::Error;

// End of stream.
const Error& EOF_();

struct ReadResult {
  size_t n = 0;
  Error err;
};

enum Whence { SeekStart = 0, SeekCurrent = 1, SeekEnd = 2 };

class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(char* p, size_t n) = 0;
};
using ReaderPtr = std::shared_ptr<Reader>;

class Seeker {
 public:
  virtual ~Seeker() = default;
  virtual kestrix::Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
};

// A stream that knows how many bytes are left unread.
class Lener {
 public:
  virtual ~Lener() = default;
  virtual std::int64_t Len() const = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

// A reader fed by a concurrent writer; sent without a declared length.
class PipeReader : public Reader {};

// Seekable in-memory bytes.
class BytesReader : public Reader, public Seeker, public Lener {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  ReadResult Read(char* p, size_t n) override;
  kestrix::Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;
  std::int64_t Len() const override { return pos_ >= data_.size() ? 0 : static_cast<std::int64_t>(data_.size() - pos_); }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The empty-body sentinel.
class NoBody : public Reader, public Lener {
 public:
  ReadResult Read(char*, size_t) override { return {0, EOF_()}; }
  std::int64_t Len() const override { return 0; }
};
ReaderPtr NewNoBody();
bool IsNoBody(const ReaderPtr& r);

// Reads r to its end.
kestrix::Result<std::string> ReadAll(Reader& r);
// Reads and discards r to its end.
Error Discard(Reader& r);

// Fixed store of the most recent bytes written.
class RingBuffer : public Reader {
 public:
  explicit RingBuffer(size_t capacity) : slice_(capacity ? capacity : 1, '\0') {}
  size_t Write(const char* p, size_t n);
  size_t Write(const std::string& s) { return Write(s.data(), s.size()); }
  ReadResult Read(char* p, size_t n) override;
  size_t Len() const { return size_; }
  std::string Bytes() const;
  void Reset() { start_ = end_ = size_ = 0; }

 private:
  std::string slice_;
  size_t start_ = 0, end_ = 0, size_ = 0;
};

// A reader that copies what it reads into a ring buffer.
class TeeReader : public Reader {
 public:
  TeeReader(Reader& r, RingBuffer& rb) : r_(r), rb_(rb) {}
  ReadResult Read(char* p, size_t n) override {
    auto res = r_.Read(p, n);
    rb_.Write(p, res.n);
    return res;
  }

 private:
  Reader& r_;
  RingBuffer& rb_;
};

}  // namespace wexby::io

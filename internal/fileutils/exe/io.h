#pragma once
// Small stream interfaces for the executable readers and the chunked
// searches: positioned reads, sequential reads and seeks, and a bounded
// window over another positioned reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::fileutils::exe {

// Random access to a fixed-size body of bytes.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Up to n bytes at offset; fewer only at the end of the data (0 at or past
  // the end). A negative offset is an error.
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) = 0;
  virtual std::int64_t Size() const = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to n bytes; 0 means the end of the stream.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class ReadSeeker : public Reader {
 public:
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; gives the new position.
  virtual Result<std::int64_t> Seek(std::int64_t offset, int whence) = 0;
};

// The window [offset, offset+length) of another reader, clipped to its size.
class SectionReader final : public ReadSeeker, public ReaderAt {
 public:
  SectionReader(std::shared_ptr<ReaderAt> base, std::int64_t offset, std::int64_t length);
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Result<std::int64_t> Seek(std::int64_t offset, int whence) override;
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override;
  std::int64_t Size() const override { return length_; }
  // Where the window starts in the base reader.
  std::int64_t Offset() const { return offset_; }

 private:
  std::shared_ptr<ReaderAt> base_;
  std::int64_t offset_, length_, pos_ = 0;
};

// Bytes held in memory.
class BytesReaderAt final : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::string data_;
};

// A host file opened read-only; its size is taken at opening.
class FileReaderAt final : public ReaderAt {
 public:
  static Result<std::shared_ptr<FileReaderAt>> Open(const std::string& path);
  ~FileReaderAt() override;
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override;
  std::int64_t Size() const override { return size_; }

 private:
  FileReaderAt(int fd, std::int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  std::int64_t size_;
  std::string path_;
};

// A whole window of the reader; fails unless all n bytes lie inside it.
Error ReadFull(ReaderAt& r, char* buf, std::size_t n, std::int64_t offset);
// The "unexpected EOF" error of ReadFull.
const Error& ErrUnexpectedEOF();

enum class ByteOrder { Little, Big };

// Fixed-width unsigned integers from a byte buffer; the caller bounds offsets.
std::uint16_t U16(const unsigned char* p, ByteOrder bo);
std::uint32_t U32(const unsigned char* p, ByteOrder bo);
std::uint64_t U64(const unsigned char* p, ByteOrder bo);

// A NUL-terminated name from a fixed-size field.
std::string FixedName(const unsigned char* p, std::size_t n);

}  // namespace kestrix::fileutils::exe

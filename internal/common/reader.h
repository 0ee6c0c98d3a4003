#pragma once
// The one reader layer: sequential, positioned and seekable reads over
// untrusted bytes, a bounded window over another reader, and the two
// end-of-input errors. Target files, staged files, the executable readers and
// the Windows format readers all speak it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix {

// "EOF": nothing could be read. "unexpected EOF": only part could be read.
const Error& ErrEOF();
const Error& ErrUnexpectedEOF();

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to n bytes; 0 at the end of the data.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class ReadSeeker : public Reader {
 public:
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; gives the new position.
  virtual Result<std::int64_t> Seek(std::int64_t offset, int whence) = 0;
};

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Up to n bytes at off; fewer only at the end of the data (0 at or past
  // it). A negative offset fails.
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) = 0;
};

// Positioned reads over a body of known size.
class SizedReaderAt : public ReaderAt {
 public:
  virtual std::int64_t Size() const = 0;
};

// Inputs that know where their holes are (sparse files). A hole reads as
// zeros, so searches for byte strings without a NUL may skip it.
class HoleAware {
 public:
  virtual ~HoleAware() = default;
  // The first offset at or after off that holds data; -1 when only a hole
  // (or nothing) follows.
  virtual Result<std::int64_t> NextData(std::int64_t off) = 0;
};

// Exactly n bytes at off, else ErrEOF (none) or ErrUnexpectedEOF (some).
Error ReadFullAt(ReaderAt& r, char* buf, std::size_t n, std::int64_t off);
// Exactly n bytes from the current position, with the same errors.
Error ReadFull(Reader& r, char* buf, std::size_t n);
// Up to n bytes, fewer only at the end of the data; gives the count.
Result<std::size_t> ReadUpTo(Reader& r, char* buf, std::size_t n);

// The window [offset, offset+length) of another reader, clipped to its size
// when that is known; also a sequential reader with its own position.
// Positions count from the window's start.
class SectionReader final : public ReadSeeker, public SizedReaderAt {
 public:
  SectionReader(std::shared_ptr<ReaderAt> r, std::int64_t offset, std::int64_t length);
  // Not owning: r must outlive the window.
  SectionReader(ReaderAt* r, std::int64_t offset, std::int64_t length);
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override;
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Result<std::int64_t> Seek(std::int64_t offset, int whence) override;
  std::int64_t Size() const override { return length_; }
  // Where the window starts in the underlying reader.
  std::int64_t Offset() const { return offset_; }
  std::int64_t Position() const { return pos_; }
  void SeekTo(std::int64_t pos) { pos_ = pos; }

 private:
  std::shared_ptr<ReaderAt> r_;
  std::int64_t offset_;
  std::int64_t length_;
  std::int64_t pos_ = 0;
};

// Bytes held in memory, owned.
class BytesReaderAt final : public SizedReaderAt {
 public:
  explicit BytesReaderAt(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::string data_;
};

// Bytes held in memory, not copied: they must outlive the reader.
class ViewReaderAt final : public SizedReaderAt {
 public:
  explicit ViewReaderAt(std::string_view data) : data_(data) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::string_view data_;
};

// A host file opened read-only; its size is taken at opening.
class FileReaderAt final : public SizedReaderAt, public HoleAware {
 public:
  static Result<std::shared_ptr<FileReaderAt>> Open(const std::string& path);
  ~FileReaderAt() override;
  FileReaderAt(const FileReaderAt&) = delete;
  FileReaderAt& operator=(const FileReaderAt&) = delete;
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override;
  Result<std::int64_t> NextData(std::int64_t off) override;
  std::int64_t Size() const override { return size_; }

 private:
  FileReaderAt(int fd, std::int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  std::int64_t size_;
  std::string path_;
};

// The first data offset at or after off of an open descriptor (SEEK_DATA);
// -1 when none follows. Without hole support the answer is off itself.
Result<std::int64_t> NextDataFd(int fd, std::int64_t off, const std::string& path);

// Sized positioned reads over any object with ReadAt(buf, n, off), e.g. an
// opened target file shared by its owner.
template <class F>
class ReaderAtOf final : public SizedReaderAt {
 public:
  ReaderAtOf(std::shared_ptr<F> f, std::int64_t size) : f_(std::move(f)), size_(size) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override {
    if (off < 0) return Error::New("negative offset");
    if (off >= size_) return std::size_t{0};
    if (static_cast<std::uint64_t>(size_ - off) < n) n = static_cast<std::size_t>(size_ - off);
    return f_->ReadAt(buf, n, off);
  }
  std::int64_t Size() const override { return size_; }

 private:
  std::shared_ptr<F> f_;
  std::int64_t size_;
};

// Sequential reads and seeks over any object with Read and Seek.
template <class F>
class ReadSeekerOf final : public ReadSeeker {
 public:
  explicit ReadSeekerOf(F& f) : f_(f) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override { return f_.Read(buf, n); }
  Result<std::int64_t> Seek(std::int64_t offset, int whence) override { return f_.Seek(offset, whence); }

 private:
  F& f_;
};

}  // namespace kestrix

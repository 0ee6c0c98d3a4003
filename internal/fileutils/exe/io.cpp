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

namespace {
const Error& errNegativeOffset() {
  static const Error e = Error::New("negative offset");
  return e;
}
const Error& errInvalidWhence() {
  static const Error e = Error::New("Seek: invalid whence");
  return e;
}
}  // namespace

const Error& ErrUnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

SectionReader::SectionReader(std::shared_ptr<ReaderAt> base, std::int64_t offset, std::int64_t length)
    : base_(std::move(base)), offset_(offset < 0 ? 0 : offset), length_(length < 0 ? 0 : length) {
  const std::int64_t size = base_ ? base_->Size() : 0;
  if (offset_ > size) offset_ = size;
  if (length_ > size - offset_) length_ = size - offset_;
}

Result<std::size_t> SectionReader::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  if (offset < 0) return errNegativeOffset();
  if (offset >= length_ || n == 0) return std::size_t{0};
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), length_ - offset));
  return base_->ReadAt(buf, want, offset_ + offset);
}

Result<std::size_t> SectionReader::Read(char* buf, std::size_t n) {
  auto r = ReadAt(buf, n, pos_);
  if (r.ok()) pos_ += static_cast<std::int64_t>(r.value());
  return r;
}

Result<std::int64_t> SectionReader::Seek(std::int64_t offset, int whence) {
  std::int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = pos_; break;
    case SEEK_END: base = length_; break;
    default: return errInvalidWhence();
  }
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) {
    return Error::New("Seek: invalid offset");
  }
  pos_ = base + offset;
  return pos_;
}

Result<std::size_t> BytesReaderAt::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  if (offset < 0) return errNegativeOffset();
  if (offset >= Size()) return std::size_t{0};
  std::size_t k = std::min(n, data_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buf, data_.data() + offset, k);
  return k;
}

Result<std::shared_ptr<FileReaderAt>> FileReaderAt::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return PathError("stat", path, err);
  }
  return std::shared_ptr<FileReaderAt>(new FileReaderAt(fd, st.st_size, path));
}

FileReaderAt::~FileReaderAt() { ::close(fd_); }

Result<std::size_t> FileReaderAt::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  if (offset < 0) return errNegativeOffset();
  return ReadFullAt(fd_, buf, n, offset, path_);
}

Error ReadFull(ReaderAt& r, char* buf, std::size_t n, std::int64_t offset) {
  if (offset < 0 || offset > r.Size() || static_cast<std::uint64_t>(r.Size() - offset) < n) return ErrUnexpectedEOF();
  auto got = r.ReadAt(buf, n, offset);
  if (!got.ok()) return got.error();
  if (got.value() != n) return ErrUnexpectedEOF();
  return Error();
}

std::uint16_t U16(const unsigned char* p, ByteOrder bo) {
  return bo == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                 : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t U32(const unsigned char* p, ByteOrder bo) {
  if (bo == ByteOrder::Little) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t U64(const unsigned char* p, ByteOrder bo) {
  std::uint64_t a = U32(p, bo), b = U32(p + 4, bo);
  return bo == ByteOrder::Little ? (b << 32) | a : (a << 32) | b;
}

std::string FixedName(const unsigned char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace kestrix::fileutils::exe

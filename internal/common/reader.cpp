/*
 * Fills exact requests from readers that may give less than asked, and keeps positioned reads
 * within a window, a memory buffer or an open file. The two looping helpers stop at the first read
 * that gives nothing, and the count so far decides between success and the two end errors. A
 * window checks each offset against its own length, then shifts it into the reader beneath; its
 * sequential reads take the same path from a stored position.
 */
#include "internal/common/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal/common/fs.h"

namespace kestrix {

namespace {
const Error& errNegativeOffset() {
  static const Error e = Error::New("negative offset");
  return e;
}
}  // namespace

const Error& ErrEOF() {
  static const Error e = Error::New("EOF");
  return e;
}

const Error& ErrUnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

Error ReadFullAt(ReaderAt& r, char* buf, std::size_t n, std::int64_t off) {
  // Zero bytes succeed at any offset, even a negative one, since the reader is never asked.
  if (n == 0) return Error();
  std::size_t done = 0;
  // A reader may give less than asked before its end; ask again until it
  // gives nothing.
  while (done < n) {
    // Four bytes at offset 4 of a six-byte body: the first pass gets 2, the second asks for 2 at
    // offset 6 and gets 0, so the end is unexpected.
    ASSIGN_OR_RETURN(auto got, r.ReadAt(buf + done, n - done, off + static_cast<std::int64_t>(done)));
    if (got == 0) break;
    done += got;
  }
  if (done == n) return Error();
  return done == 0 ? ErrEOF() : ErrUnexpectedEOF();
}

Error ReadFull(Reader& r, char* buf, std::size_t n) {
  // Bytes read before the end are consumed even when this fails, so a second call gives ErrEOF.
  ASSIGN_OR_RETURN(auto got, ReadUpTo(r, buf, n));
  if (got == n) return Error();
  return got == 0 ? ErrEOF() : ErrUnexpectedEOF();
}

Result<std::size_t> ReadUpTo(Reader& r, char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ASSIGN_OR_RETURN(auto got, r.Read(buf + done, n - done));
    if (got == 0) break;
    done += got;
  }
  return done;
}

SectionReader::SectionReader(std::shared_ptr<ReaderAt> r, std::int64_t offset, std::int64_t length)
    : r_(std::move(r)), offset_(std::max<std::int64_t>(offset, 0)), length_(std::max<std::int64_t>(length, 0)) {
  if (auto* sized = dynamic_cast<SizedReaderAt*>(r_.get())) {
    const std::int64_t size = sized->Size();
    // The offset is clipped first so that size - offset_ cannot go negative. Of 10 bytes, offset 8
    // with length 100 leaves 2, and offset 20 becomes 10 with length 0.
    if (offset_ > size) offset_ = size;
    if (length_ > size - offset_) length_ = size - offset_;
  }
}

// The aliasing constructor pairs r with an empty owner, so dropping the pointer deletes nothing.
SectionReader::SectionReader(ReaderAt* r, std::int64_t offset, std::int64_t length)
    : SectionReader(std::shared_ptr<ReaderAt>(std::shared_ptr<ReaderAt>(), r), offset, length) {}

Result<std::size_t> SectionReader::ReadAt(char* buf, std::size_t n, std::int64_t off) {
  if (off < 0) return errNegativeOffset();
  if (off >= length_ || n == 0) return std::size_t{0};
  // Positive after the checks above; comparing unsigned keeps a huge n from turning negative.
  auto avail = static_cast<std::uint64_t>(length_ - off);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, avail));
  return r_->ReadAt(buf, want, offset_ + off);
}

Result<std::size_t> SectionReader::Read(char* buf, std::size_t n) {
  auto got = ReadAt(buf, n, pos_);
  // A failed read leaves the position where it was.
  if (got) pos_ += static_cast<std::int64_t>(*got);
  return got;
}

Result<std::int64_t> SectionReader::Seek(std::int64_t offset, int whence) {
  std::int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = pos_; break;
    case SEEK_END: base = length_; break;
    default: return Error::New("Seek: invalid whence");
  }
  // The sum is tested by subtraction before it is formed, so it cannot overflow upwards. A
  // position past the window's end is accepted, and reads there give 0.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0) {
    return Error::New("Seek: invalid offset");
  }
  pos_ = base + offset;
  return pos_;
}

namespace {
Result<std::size_t> readBytesAt(std::string_view data, char* buf, std::size_t n, std::int64_t off) {
  if (off < 0) return errNegativeOffset();
  if (static_cast<std::uint64_t>(off) >= data.size() || n == 0) return std::size_t{0};
  std::size_t k = std::min(n, data.size() - static_cast<std::size_t>(off));
  std::memcpy(buf, data.data() + off, k);
  return k;
}
}  // namespace

Result<std::size_t> BytesReaderAt::ReadAt(char* buf, std::size_t n, std::int64_t off) {
  return readBytesAt(data_, buf, n, off);
}

Result<std::size_t> ViewReaderAt::ReadAt(char* buf, std::size_t n, std::int64_t off) {
  return readBytesAt(data_, buf, n, off);
}

Result<std::shared_ptr<FileReaderAt>> FileReaderAt::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return PathError("stat", path, err);
  }
  return std::shared_ptr<FileReaderAt>(new FileReaderAt(fd, st.st_size, path));
}

FileReaderAt::~FileReaderAt() { ::close(fd_); }

Result<std::size_t> FileReaderAt::ReadAt(char* buf, std::size_t n, std::int64_t off) {
  if (off < 0) return errNegativeOffset();
  return kestrix::ReadFullAt(fd_, buf, n, off, path_);
}

Result<std::int64_t> FileReaderAt::NextData(std::int64_t off) { return NextDataFd(fd_, off, path_); }

Result<std::int64_t> NextDataFd(int fd, std::int64_t off, const std::string& path) {
  if (off < 0) return errNegativeOffset();
  // This also moves the descriptor's own file position, which matters to anyone reading it
  // sequentially.
  off_t at = ::lseek(fd, static_cast<off_t>(off), SEEK_DATA);
  if (at >= 0) return static_cast<std::int64_t>(at);
  if (errno == ENXIO) return std::int64_t{-1};
  // File systems and file kinds without hole support read as all data.
  if (errno == EINVAL || errno == EOPNOTSUPP || errno == ESPIPE) return off;
  return PathError("seek", path, errno);
}

}  // namespace kestrix

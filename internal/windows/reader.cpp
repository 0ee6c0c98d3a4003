/*
 * Implements bounded reads over memory and over a window of another reader. The ReadAt methods
 * clamp a request to the bytes available and report a short count, which ReadFullAt and ReadFull
 * turn into one of two shared errors. SectionReader::Read adds a moving position on top of ReadAt.
 */
#include "internal/windows/reader.h"

#include <algorithm>
#include <cstring>

namespace kestrix::windows {

const Error& ErrEOF() {
  static const Error e = Error::New("EOF");
  return e;
}

const Error& ErrUnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

// One call is enough, because a ReaderAt gives a short count only at the end of its data.
Error ReadFullAt(ReaderAt& r, char* buf, std::size_t n, std::int64_t off) {
  if (n == 0) return Error();
  auto got = r.ReadAt(buf, n, off);
  if (!got) return got.error();
  if (*got == n) return Error();
  return *got == 0 ? ErrEOF() : ErrUnexpectedEOF();
}

Error ReadFull(Reader& r, char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto got = r.Read(buf + done, n - done);
    if (!got) return got.error();
    // A Reader may deliver in pieces, so only a count of 0 means the end. Bytes already read stay
    // consumed.
    if (*got == 0) return done == 0 ? ErrEOF() : ErrUnexpectedEOF();
    done += *got;
  }
  return Error();
}

// A negative length becomes an empty window.
SectionReader::SectionReader(ReaderAt* r, std::int64_t base, std::int64_t length)
    : r_(r), base_(base), length_(std::max<std::int64_t>(length, 0)) {}

Result<std::size_t> SectionReader::ReadAt(char* buf, std::size_t n, std::int64_t off) {
  if (off < 0) return Error::New("negative offset");
  if (off >= length_ || n == 0) return std::size_t{0};
  // Positive here, since off is below length_. In a window of 5 at base 2, offset 3 leaves 2
  // bytes, read from position 5.
  auto avail = static_cast<std::uint64_t>(length_ - off);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, avail));
  return r_->ReadAt(buf, want, base_ + off);
}

Result<std::size_t> SectionReader::Read(char* buf, std::size_t n) {
  auto got = ReadAt(buf, n, pos_);
  // Advances by what was delivered; a failed read leaves the position alone.
  if (got) pos_ += static_cast<std::int64_t>(*got);
  return got;
}

Result<std::size_t> BytesReaderAt::ReadAt(char* buf, std::size_t n, std::int64_t off) {
  if (off < 0) return Error::New("negative offset");
  if (static_cast<std::uint64_t>(off) >= data_.size() || n == 0) return std::size_t{0};
  std::size_t avail = data_.size() - static_cast<std::size_t>(off);
  std::size_t k = std::min(n, avail);
  std::memcpy(buf, data_.data() + off, k);
  return k;
}

}  // namespace kestrix::windows

/*
 * Implements in-memory readers, the helpers that drain a reader, and a ring buffer. They share one
 * convention: a read may return bytes and an error at once, and EOF_() marks a normal end.
 */
#include "wexby/io/reader.h"

#include <cstring>

namespace wexby::io {

const Error& EOF_() {
  static const Error e = Error::New("EOF");
  return e;
}

ReadResult BytesReader::Read(char* p, size_t n) {
  // An empty read is no end of stream, even when nothing is left.
  if (n == 0) return {0, Error()};
  if (pos_ >= data_.size()) return {0, EOF_()};
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(p, data_.data() + pos_, k);
  pos_ += k;
  return {k, Error()};
}

kestrix::Result<std::int64_t> BytesReader::Seek(std::int64_t offset, Whence whence) {
  std::int64_t base = whence == SeekStart ? 0 : whence == SeekCurrent ? static_cast<std::int64_t>(pos_) : static_cast<std::int64_t>(data_.size());
  std::int64_t abs = base + offset;
  if (abs < 0) return Error::New("bytes.Reader.Seek: negative position");
  // A position past the end is accepted; reads from there give EOF.
  pos_ = static_cast<size_t>(abs);
  return abs;
}

ReaderPtr NewNoBody() {
  static const ReaderPtr nb = std::make_shared<NoBody>();
  return nb;
}
bool IsNoBody(const ReaderPtr& r) { return r && dynamic_cast<NoBody*>(r.get()) != nullptr; }

kestrix::Result<std::string> ReadAll(Reader& r) {
  std::string out;
  char buf[16384];
  while (true) {
    auto res = r.Read(buf, sizeof buf);
    // The bytes are kept before the error is looked at, since RingBuffer can deliver its last ones
    // together with EOF.
    out.append(buf, res.n);
    if (res.err) {
      if (res.err == EOF_()) return out;
      return res.err;
    }
  }
}

Error Discard(Reader& r) {
  char buf[16384];
  while (true) {
    auto res = r.Read(buf, sizeof buf);
    if (res.err) return res.err == EOF_() ? Error() : res.err;
  }
}

size_t RingBuffer::Write(const char* p, size_t n) {
  const size_t cap = slice_.size();
  for (size_t i = 0; i < n; ++i) {
    if (end_ == cap) end_ = 0;
    if (start_ == cap) start_ = 0;
    // A full buffer gives up its oldest byte first. With capacity 4, writing "abcde" puts e in
    // slot 0 and moves start_ to 1, leaving "bcde".
    if (size_ == cap) {
      --size_;
      ++start_;
      if (start_ == cap) start_ = 0;
    }
    slice_[end_++] = p[i];
    ++size_;
  }
  return n;
}

ReadResult RingBuffer::Read(char* p, size_t n) {
  const size_t cap = slice_.size();
  size_t k = 0;
  while (k < n) {
    if (size_ == 0) return {k, EOF_()};
    if (start_ == cap) start_ = 0;
    p[k++] = slice_[start_++];
    --size_;
  }
  return {k, Error()};
}

std::string RingBuffer::Bytes() const {
  // Read consumes, so it works on a copy and the buffer stays unchanged.
  RingBuffer copy = *this;
  std::string out(copy.size_, '\0');
  copy.Read(out.data(), out.size());
  return out;
}

}  // namespace wexby::io

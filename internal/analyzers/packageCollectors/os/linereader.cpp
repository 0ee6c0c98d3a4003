#include "internal/analyzers/packageCollectors/os/linereader.h"

#include <cstring>

namespace kestrix::analyzers::packageCollectors::os {

const Error& ErrLineTooLong() {
  static const Error e = Error::New("token too long");
  return e;
}

LineReader::LineReader(artifacts::File& file, std::size_t maxLine) : file_(file), maxLine_(maxLine), buf_(65536) {}

Error LineReader::fill() {
  auto n = file_.Read(buf_.data(), buf_.size());
  if (!n.ok()) return n.error();
  pos_ = 0;
  end_ = *n;
  if (*n == 0) eof_ = true;
  return {};
}

Result<bool> LineReader::Next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == end_) {
      if (eof_) return any;
      if (Error err = fill()) return err;
      if (eof_) return any;
    }
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : end_ - pos_;
    line.append(start, take);
    any = true;
    pos_ += take;
    if (maxLine_ > 0 && line.size() + (nl ? 1 : 0) > maxLine_) return ErrLineTooLong();
    if (nl) {
      ++pos_;
      return true;
    }
  }
}

}  // namespace kestrix::analyzers::packageCollectors::os

/*
 * Splits a file into lines through a fixed buffer, so a line may span several reads. pos_ and end_
 * bound the unread bytes, which stay there between calls of Next, and fill replaces them only once
 * they are used up.
 */
#include "internal/analyzers/packageCollectors/os/linereader.h"

#include <algorithm>
#include <cstring>

namespace kestrix::analyzers::packageCollectors::os {

const Error& ErrLineTooLong() {
  static const Error e = Error::New("token too long");
  return e;
}

LineReader::LineReader(artifacts::File& file, std::size_t maxLine) : file_(file), maxLine_(maxLine), buf_(65536) {}

LineReader LineReader::Cutting(artifacts::File& file, std::size_t maxLine) {
  LineReader r(file, maxLine);
  r.cutting_ = true;
  return r;
}

Error LineReader::fill() {
  auto n = file_.Read(buf_.data(), buf_.size());
  RETURN_IF_ERROR(n);
  pos_ = 0;
  end_ = *n;
  if (*n == 0) eof_ = true;
  return {};
}

Result<bool> LineReader::Next(std::string& line) {
  line.clear();
  cut_ = false;
  bool any = false;
  std::size_t length = 0;  // of the whole line, kept or passed over
  for (;;) {
    if (pos_ == end_) {
      // A last line without a line end still counts as a line; the following call then reports the
      // end.
      if (eof_) return any;
      if (Error err = fill()) return err;
      if (eof_) return any;
    }
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : end_ - pos_;
    // A cut line never holds more than the bound.
    const std::size_t keep = cutting_ && maxLine_ > 0 ? std::min(take, maxLine_ - std::min(maxLine_, line.size())) : take;
    line.append(start, keep);
    length += take;
    any = true;
    pos_ += take;
    // The line end counts towards the bound: with a maxLine of 4, "abc\n" fits, while "abcd\n" is
    // over it and, when cutting, comes back as "abcd" marked as cut.
    if (maxLine_ > 0 && length + (nl ? 1 : 0) > maxLine_) {
      if (!cutting_) return ErrLineTooLong();
      cut_ = true;
    }
    if (nl) {
      ++pos_;
      return true;
    }
  }
}

}  // namespace kestrix::analyzers::packageCollectors::os

#pragma once
// Line-by-line reading of a target file through its File handle.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::analyzers::packageCollectors::os {

class LineReader {
 public:
  // maxLine bounds a line with its line end (0: any length).
  explicit LineReader(artifacts::File& file, std::size_t maxLine = 0);
  // Lines longer than the bound are cut, not an error: the next line is
  // their first maxLine bytes, with Cut() true, and the rest is passed over
  // unkept.
  static LineReader Cutting(artifacts::File& file, std::size_t maxLine);
  // The next line without its "\n"; false at the end of the input. A read
  // error, or a line longer than the bound, is returned as the error.
  Result<bool> Next(std::string& line);
  // Whether the last line was cut.
  bool Cut() const { return cut_; }

 private:
  Error fill();

  artifacts::File& file_;
  std::size_t maxLine_;
  bool cutting_ = false;
  bool cut_ = false;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// The error of a line over the bound.
const Error& ErrLineTooLong();

// text without the UTF-8 byte-order mark some editors write at the start
// of a text file; a mark before the first field must not hide that field.
inline std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace kestrix::analyzers::packageCollectors::os

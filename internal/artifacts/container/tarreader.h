#pragma once
// A streaming reader of tar archives (ustar, GNU long names and pax
// records), used for the image tarball itself and for the layers inside it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/common/error.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"

namespace kestrix::artifacts::container {

// Reads up to n bytes; 0 means the end of the stream.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
// Skips n bytes of the stream (seeking where the source can).
using SkipFn = std::function<Error(std::int64_t n)>;

// "archive/tar: invalid tar header"
const Error& ErrInvalidTarHeader();

struct TarHeader {
  char Typeflag = '0';  // '0' regular, '1' hard link, '2' symbolic link, '5' directory, others
  std::string Name;     // as the archive holds it
  std::string Linkname;
  std::int64_t Size = 0;
  std::int64_t Mode = 0;
};

class TarReader {
 public:
  // skip may be empty; the data is then read and dropped.
  explicit TarReader(ReadFn src, SkipFn skip = nullptr);

  // The next entry; nullopt at the end of the archive. The rest of the
  // current entry is skipped first.
  Result<std::optional<TarHeader>> Next();
  // Reads from the current entry's data; 0 at its end.
  Result<std::size_t> Read(char* buf, std::size_t n);
  // Where the current entry's data begins in the stream.
  std::int64_t DataOffset() const { return dataOffset_; }

 private:
  Error readFull(char* buf, std::size_t n);
  Error skipBytes(std::int64_t n);
  Result<std::string> readEntryData(std::int64_t size);

  ReadFn src_;
  SkipFn skip_;
  std::int64_t pos_ = 0;         // bytes consumed from src_
  std::int64_t remaining_ = 0;   // unread data bytes of the current entry
  std::int64_t padding_ = 0;     // padding after the current entry's data
  std::int64_t dataOffset_ = 0;
  bool done_ = false;
};

}  // namespace kestrix::artifacts::container

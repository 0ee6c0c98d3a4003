#pragma once
// A streaming reader of tar archives (ustar, GNU long names, pax records and
// GNU sparse files), used for the image tarball itself and for the layers
// inside it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
// "archive/tar: unreadable sparse file": a sparse entry whose map cannot be
// followed; wrapped with the entry's name and the reason.
const Error& ErrUnreadableSparse();

struct TarHeader {
  char Typeflag = '0';  // '0' regular, '1' hard link, '2' symbolic link, '5' directory, others
  std::string Name;     // as the archive holds it
  std::string Linkname;
  std::int64_t Size = 0;
  std::int64_t Mode = 0;
  // A GNU sparse file (old GNU 'S' or pax 0.0, 0.1, 1.0): Typeflag is '0',
  // Size its real size, and Read gives zeros in its holes.
  bool Sparse = false;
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
  // The hole of a sparse entry at the read position is passed over; gives
  // its length (0 where data or the end comes next).
  std::int64_t SkipHole();
  // Where the current entry's data begins in the stream (for a sparse
  // entry, its stored segments).
  std::int64_t DataOffset() const { return dataOffset_; }

  // One stored data segment of a sparse file.
  struct Segment {
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };

 private:
  Error readFull(char* buf, std::size_t n);
  Error skipBytes(std::int64_t n);
  Result<std::string> readEntryData(std::int64_t size, std::int64_t limit);
  Result<std::size_t> readStored(char* buf, std::size_t n);
  Error readSparseMapFromData(const std::string& name);
  // The hole at the read position: its end, or -1 when data comes next.
  std::int64_t holeEnd();

  ReadFn src_;
  SkipFn skip_;
  std::int64_t pos_ = 0;         // bytes consumed from src_
  std::int64_t remaining_ = 0;   // unread data bytes of the current entry
  std::int64_t padding_ = 0;     // padding after the current entry's data
  std::int64_t dataOffset_ = 0;
  bool done_ = false;
  // The current entry as a sparse file.
  bool sparse_ = false;
  std::vector<Segment> segments_;
  std::size_t segment_ = 0;
  std::int64_t logical_ = 0;  // read position in the real content
  std::int64_t realSize_ = 0;
};

}  // namespace kestrix::artifacts::container

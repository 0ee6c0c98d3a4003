#pragma once
// Zip archives read through positioned reads, entry by entry in the order of
// the central directory, never loaded whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"

struct archive;
struct archive_entry;

namespace kestrix::analyzers::packageCollectors::proglang::jar {

// CopyTo's error when its take function refused a piece.
const Error& ErrCopyRefused();
// What CopyTo's error wraps when the entry grew beyond its limit.
const Error& ErrPastLimit();

class ZipFile {
 public:
  // Reads the central directory of the archive in r.
  static Result<std::unique_ptr<ZipFile>> Open(std::shared_ptr<SizedReaderAt> r);
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  struct Entry {
    std::string Name;
    bool IsDir = false;
    std::int64_t Size = -1;  // as the archive declares it; -1 when it does not
  };
  // The next entry; nothing at the end of the archive.
  Result<std::optional<Entry>> Next();
  // Asked before each piece of an entry is written, with its size; false
  // refuses it.
  using TakeFunc = std::function<bool(std::int64_t n)>;
  // The current entry's content, decompressed, written to fd; fails once it
  // grows beyond limit bytes (ErrPastLimit), once take refuses a piece
  // (ErrCopyRefused) and once ctx is done (its error).
  Result<std::int64_t> CopyTo(int fd, std::int64_t limit, const std::string& fdName,
                              const Context& ctx = *Context::Background(), const TakeFunc& take = nullptr);
  Error Close();

 private:
  struct Source;
  ZipFile(std::unique_ptr<Source> src, struct archive* a);
  std::unique_ptr<Source> src_;
  struct archive* a_;
};

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar

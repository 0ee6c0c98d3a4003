#pragma once
// Zip archives read through positioned reads, entry by entry in the order of
// their local headers, never loaded whole. The common kind (stored or
// deflated entries with plain names, no encryption, no zip64) is read
// directly; any other goes through libarchive, which an entry that cannot be
// read directly also falls back to.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/common/error.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"

struct archive;
struct archive_entry;

namespace kestrix::analyzers::packageCollectors::proglang::jar {

class ZipFile {
 public:
  // Reads the central directory of the archive in r.
  static Result<std::unique_ptr<ZipFile>> Open(std::shared_ptr<SizedReaderAt> r);
  // The same archive read through libarchive alone.
  static Result<std::unique_ptr<ZipFile>> OpenWithLibarchive(std::shared_ptr<SizedReaderAt> r);
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  struct Entry {
    std::string Name;
    bool IsDir = false;
  };
  // The next entry; nothing at the end of the archive.
  Result<std::optional<Entry>> Next();
  // The current entry's content, decompressed, written to fd; fails once it
  // grows beyond limit bytes.
  Result<std::int64_t> CopyTo(int fd, std::int64_t limit, const std::string& fdName);
  Error Close();

 private:
  struct Source;
  struct Plain;
  ZipFile(std::unique_ptr<Source> src, struct archive* a, std::unique_ptr<Plain> plain);
  // Goes on through libarchive from the current entry.
  Error toLibarchive();
  Result<std::int64_t> copyPlain(int fd, std::int64_t limit, const std::string& fdName, bool& fellBack);
  std::unique_ptr<Source> src_;
  struct archive* a_;
  std::unique_ptr<Plain> plain_;
};

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar

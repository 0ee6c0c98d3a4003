#pragma once
// A database file opened read-only, closed when dropped.
#include <cstdint>
#include <string>

#include "internal/common/result.h"

namespace kestrix::rpmdb {

class dbFile {
 public:
  dbFile() = default;
  ~dbFile() { (void)Close(); }
  dbFile(dbFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  dbFile& operator=(dbFile&& o) noexcept;
  dbFile(const dbFile&) = delete;
  dbFile& operator=(const dbFile&) = delete;

  // The open error names the path ("open <path>: ...").
  static Result<dbFile> Open(const std::string& path);
  // Reads up to n bytes at offset; fewer only at the end of the file.
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) const;
  Result<std::int64_t> Size() const;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Error Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace kestrix::rpmdb

#pragma once
// A database file opened read-only, closed when dropped; positioned reads
// through the common reader layer.
#include <cstdint>
#include <string>

#include "internal/common/reader.h"
#include "internal/common/result.h"

namespace kestrix::rpmdb {

class dbFile final : public SizedReaderAt {
 public:
  dbFile() = default;
  ~dbFile() override { (void)Close(); }
  dbFile(dbFile&& o) noexcept : fd_(o.fd_), size_(o.size_), path_(std::move(o.path_)) { o.fd_ = -1; }
  dbFile& operator=(dbFile&& o) noexcept;
  dbFile(const dbFile&) = delete;
  dbFile& operator=(const dbFile&) = delete;

  // The open error names the path ("open <path>: ..."); the size is taken here.
  static Result<dbFile> Open(const std::string& path);
  // Reads up to n bytes at offset; fewer only at the end of the file.
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override;
  std::int64_t Size() const override { return size_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Error Close();

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::string path_;
};

}  // namespace kestrix::rpmdb

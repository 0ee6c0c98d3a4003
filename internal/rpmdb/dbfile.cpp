/*
 * Owns one read-only descriptor from Open to Close or destruction, with the size taken once by
 * fstat, so Size does not follow later growth of the file.
 */
#include "internal/rpmdb/dbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/common/fs.h"

namespace kestrix::rpmdb {

dbFile& dbFile::operator=(dbFile&& o) noexcept {
  if (this != &o) {
    (void)Close();
    fd_ = o.fd_;
    size_ = o.size_;
    path_ = std::move(o.path_);
    // The source gives up the descriptor, or its destructor would close the one now held here.
    o.fd_ = -1;
  }
  return *this;
}

Result<dbFile> dbFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return PathError("stat", path, err);
  }
  dbFile f;
  f.fd_ = fd;
  f.size_ = static_cast<std::int64_t>(st.st_size);
  f.path_ = path;
  return f;
}

Result<std::size_t> dbFile::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  if (offset < 0) return Error::New("read " + path_ + ": negative offset");
  return ReadFullAt(fd_, buf, n, offset, path_);
}

Error dbFile::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Cleared even when close fails, so a repeated Close does nothing.
  fd_ = -1;
  if (rc != 0) return PathError("close", path_, errno);
  return {};
}

}  // namespace kestrix::rpmdb

#include "internal/analyzers/packageCollectors/os/stagedfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::os {

namespace {

std::string tempDir() {
  const char* d = std::getenv("TMPDIR");
  return (d && *d) ? std::string(d) : std::string("/tmp");
}

Error writeAll(int fd, const char* p, std::size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Error copyInto(artifacts::File& src, int fd, const std::string& dstPath) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = src.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    if (Error err = writeAll(fd, buf.data(), *n, dstPath)) return err;
  }
}

void removeStaged(const std::string& path, const char* prefix) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    Error err = PathError("remove", path, errno);
    if (prefix) {
      logger::Warn(prefix, err);
    } else {
      logger::Warn(err);
    }
  }
}

}  // namespace

Error WithStagedFile(artifacts::FS& fsys, const std::string& path, const std::function<Error(const std::string&)>& fn) {
  auto src = fsys.Open(path);
  if (!src.ok()) return src.error();
  // Only the base name is kept, so the target's path cannot steer where the copy goes.
  std::string base = strutils::Base(path);
  if (base == "/" || base == "." || base == "..") base = "staged";
  std::string tmpl = strutils::Join(tempDir(), base + "-XXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());  // exclusive, mode 0600
  if (fd < 0) {
    Error err = PathError("open", tmpl, errno);
    (void)(*src)->Close();
    return err;
  }
  std::string staged(name.data());
  if (Error err = copyInto(**src, fd, staged)) {
    removeStaged(staged, "error removing partially staged file: ");
    ::close(fd);
    (void)(*src)->Close();
    return err;
  }
  if (::close(fd) != 0) logger::Warn(PathError("close", staged, errno));
  if (Error err = (*src)->Close()) logger::Warn(err);
  Error result = fn ? fn(staged) : Error();
  removeStaged(staged, nullptr);
  return result;
}

}  // namespace kestrix::analyzers::packageCollectors::os

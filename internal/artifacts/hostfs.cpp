#include "internal/artifacts/hostfs.h"

#include <fcntl.h>

#include <cerrno>

#include "internal/artifacts/fdfile.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"

namespace kestrix::artifacts {

Result<std::unique_ptr<File>> OpenHostFile(const std::string& path) {
  int fd = openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY);
  if (fd < 0) return PathError("open", path, errno);
  return newFdFile(uniqueFd(fd), path);
}

Result<std::vector<DirEntry>> ReadHostDir(const std::string& path) {
  int fd = openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return PathError("open", path, errno);
  return readDirFd(uniqueFd(fd), path);
}

Result<std::string> ReadHostFile(const std::string& path) {
  uniqueFd fd(openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY));
  if (fd.get() < 0) return PathError("open", path, errno);
  return readAllFd(fd.get(), path);
}

Result<std::string> ReadHostFileCapped(const std::string& path, const config::Config* cfg) {
  if (ShouldSkipReadFile(path, cfg, [](const std::string& p) { return Lstat(p); })) return std::string();
  auto data = ReadHostFile(path);
  if (!data.ok()) return Errorf("failed to read the whole file: %s, %w", path, data.error());
  return data;
}

}  // namespace kestrix::artifacts

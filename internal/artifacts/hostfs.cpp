#include "internal/artifacts/hostfs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "internal/artifacts/confined.h"
#include "internal/artifacts/fdfile.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"

namespace kestrix::artifacts {

Result<std::unique_ptr<File>> OpenHostFile(const std::string& path) {
  // Non-blocking, so that a named pipe without a writer cannot hold the open.
  int fd = openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return PathError("open", path, errno);
  return newFdFile(uniqueFd(fd), path);
}

Result<std::vector<DirEntry>> ReadHostDir(const std::string& path) {
  int fd = openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return PathError("open", path, errno);
  return readDirFd(uniqueFd(fd), path);
}

namespace {
Result<std::string> readHostFile(const std::string& path, const ReadCap& cap) {
  // Non-blocking, so that a named pipe cannot stall the reader.
  uniqueFd fd(openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return PathError("open", path, errno);
  return readAllFd(fd.get(), path, cap);
}
}  // namespace

Result<std::string> ReadHostFile(const std::string& path) { return readHostFile(path, {}); }

Result<std::string> ReadHostFileCapped(const std::string& path, const config::Config* cfg) {
  if (ShouldSkipReadFile(path, cfg, [](const std::string& p) { return Lstat(p); })) return std::string();
  auto data = readHostFile(path, ReadCapOf(cfg));
  if (!data.ok()) return Errorf("failed to read the whole file: %s, %w", path, data.error());
  return data;
}

Result<std::string> ReadHostFileNoLinks(const std::string& path, const config::Config* cfg) {
  ASSIGN_OR_RETURN(auto info, Lstat(path));
  if (info.Mode & ModeSymlink) {
    logger::Debug("file has symlink - ReadFile() skipped");
    return std::string();
  }
  return ReadHostFileCapped(path, cfg);
}

namespace {

// The root (cleaned) that path lies below and the rest of path after it;
// nothing when it lies below none (the host's own root does not count).
std::optional<std::pair<std::string, std::string>> belowRoot(const std::string& path,
                                                             const std::vector<std::string>& roots) {
  const std::string clean = strutils::Clean(path);
  for (const auto& r : roots) {
    std::string root = strutils::Clean(r);
    if (root == "/" || clean.size() <= root.size() || !clean.starts_with(root) || clean[root.size()] != '/') continue;
    return std::make_pair(std::move(root), clean.substr(root.size() + 1));
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<File>> OpenHostFileInRoots(const std::string& path, const std::vector<std::string>& roots) {
  auto in = belowRoot(path, roots);
  if (!in) return OpenHostFile(path);
  // Non-blocking, so that a named pipe cannot stall a scanner (as in a volume).
  ASSIGN_OR_RETURN(auto fd, OpenConfined(in->first, in->second, O_RDONLY | O_NONBLOCK, true, "open", path));
  return newFdFile(std::move(fd), path);
}

Result<std::string> ReadHostFileInRoots(const std::string& path, const std::vector<std::string>& roots,
                                        const config::Config* cfg) {
  ASSIGN_OR_RETURN(auto info, Lstat(path));
  if ((info.Mode & ModeSymlink) == 0) return ReadHostFileCapped(path, cfg);
  auto in = belowRoot(path, roots);
  if (in) {
    auto fd = OpenConfined(in->first, in->second, O_RDONLY | O_NONBLOCK, true, "open", path);
    if (fd.ok()) {
      auto st = statFd(fd->get(), strutils::Base(in->second), path);
      if (!st.ok()) return Errorf("failed to read the whole file: %s, %w", path, st.error());
      const ReadCap cap = ReadCapOf(cfg);
      if (ExceedsReadCapStat(path, &*st, cap)) return std::string();
      auto data = readAllFd(fd->get(), path, cap, path);
      if (!data.ok()) return Errorf("failed to read the whole file: %s, %w", path, data.error());
      return data;
    }
  }
  // Below no root, dangling, or a loop: no content, as for a skipped file.
  logger::Debug("file has symlink - ReadFile() skipped");
  return std::string();
}

std::string DescribeFileType(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

Error CheckTargetRoot(const std::string& path, TargetKind kind) {
  if (path.empty()) return Error::New("expected target directory but have empty string");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  // Refused before it is opened: opening a pipe or a device may block or
  // act, and reading one never ends.
  const bool dir = S_ISDIR(st.st_mode), reg = S_ISREG(st.st_mode);
  switch (kind) {
    case TargetKind::Directory:
      if (!dir) return Errorf("%s is %s, not a directory", path, DescribeFileType(st.st_mode));
      break;
    case TargetKind::DirectoryOrArchive:
      if (!dir && !reg) return Errorf("%s is %s, not a directory or an archive", path, DescribeFileType(st.st_mode));
      break;
    case TargetKind::DirectoryOrFile:
      if (!dir && !reg) return Errorf("%s is %s, not a directory or a regular file", path, DescribeFileType(st.st_mode));
      break;
    case TargetKind::RegularFile:
      if (!reg) return Errorf("%s is %s, not a regular file", path, DescribeFileType(st.st_mode));
      break;
  }
  const int flags = S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
  uniqueFd fd(openAtRetry(AT_FDCWD, path.c_str(), flags));
  // Opening for reading needs the permission that listing needs.
  if (fd.get() < 0) return PathError("open", path, errno);
  return Error();
}

}  // namespace kestrix::artifacts

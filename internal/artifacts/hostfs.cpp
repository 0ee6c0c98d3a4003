#include "internal/artifacts/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrix::artifacts {

namespace {

class HostFile : public File {
 public:
  HostFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Error Close() override {
    if (fd_ < 0) return PathError("close", path_, EBADF);
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return PathError("close", path_, errno);
    return {};
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (fd_ < 0) return PathError("read", path_, EBADF);
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) return PathError("read", path_, errno);
    }
  }

  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override {
    if (fd_ < 0) return PathError("read", path_, EBADF);
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, buf + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PathError("read", path_, errno);
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return done;
  }

  Result<std::int64_t> Seek(std::int64_t offset, int whence) override {
    if (fd_ < 0) return PathError("seek", path_, EBADF);
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) return PathError("seek", path_, errno);
    return static_cast<std::int64_t>(r);
  }

  Result<FileInfo> Stat() override {
    if (fd_ < 0) return PathError("stat", path_, EBADF);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return PathError("stat", path_, errno);
    FileInfo fi;
    auto slash = path_.find_last_of('/');
    fi.Name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    fi.Size = st.st_size;
    fi.Mode = FileModeFromStat(st.st_mode);
    fi.ModTimeUnix = st.st_mtime;
    return fi;
  }

 private:
  int fd_;
  std::string path_;
};

FileMode TypeFromDirent(unsigned char t) {
  switch (t) {
    case DT_DIR: return ModeDir;
    case DT_LNK: return ModeSymlink;
    case DT_FIFO: return ModeNamedPipe;
    case DT_SOCK: return ModeSocket;
    case DT_BLK: return ModeDevice;
    case DT_CHR: return ModeDevice | ModeCharDevice;
    case DT_REG: return 0;
    default: return ModeIrregular;
  }
}

}  // namespace

Result<std::unique_ptr<File>> OpenHostFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return std::unique_ptr<File>(std::make_unique<HostFile>(fd, path));
}

Result<std::vector<DirEntry>> ReadHostDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return PathError("open", path, errno);
  std::vector<DirEntry> out;
  std::string base = path.empty() || path.back() == '/' ? path : path + "/";
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.Name = name;
    if (e->d_type == DT_UNKNOWN) {
      auto fi = Lstat(base + name);
      de.Type = fi.ok() ? (fi->Mode & ModeType) : ModeIrregular;
    } else {
      de.Type = TypeFromDirent(e->d_type);
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

Result<std::string> ReadHostFile(const std::string& path) {
  auto f = OpenHostFile(path);
  if (!f.ok()) return f.error();
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = (*f)->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace kestrix::artifacts

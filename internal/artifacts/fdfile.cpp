#include "internal/artifacts/fdfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "internal/artifacts/readcap.h"
#include "internal/common/hugepages.h"
#include "internal/common/reader.h"
#include "internal/logger/logger.h"

// Debian 12's C library headers predate it (Linux 6.1); older kernels refuse it.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace kestrix::artifacts {

uniqueFd& uniqueFd::operator=(uniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

uniqueFd::~uniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int uniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int openAtRetry(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

std::string baseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class fdFile : public File {
 public:
  fdFile(uniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Error Close() override {
    if (fd_.get() < 0) return PathError("close", path_, EBADF);
    int rc = ::close(fd_.release());
    if (rc != 0) return PathError("close", path_, errno);
    return {};
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (fd_.get() < 0) return PathError("read", path_, EBADF);
    for (;;) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EAGAIN) return std::size_t{0};  // an empty pipe: nothing to read
      if (errno != EINTR) return PathError("read", path_, errno);
    }
  }

  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override {
    if (fd_.get() < 0) return PathError("read", path_, EBADF);
    return ReadFullAt(fd_.get(), buf, n, offset, path_);
  }

  Result<std::int64_t> NextData(std::int64_t off) override {
    if (fd_.get() < 0) return PathError("seek", path_, EBADF);
    return NextDataFd(fd_.get(), off, path_);
  }

  Result<std::int64_t> Seek(std::int64_t offset, int whence) override {
    if (fd_.get() < 0) return PathError("seek", path_, EBADF);
    off_t r = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
    if (r < 0) return PathError("seek", path_, errno);
    return static_cast<std::int64_t>(r);
  }

  Result<FileInfo> Stat() override {
    if (fd_.get() < 0) return PathError("stat", path_, EBADF);
    return statFd(fd_.get(), baseOf(path_), path_);
  }

 private:
  uniqueFd fd_;
  std::string path_;
};

// Room for a big file's text (size bytes) in huge pages from its first byte.
// A heap chunk that is a whole number of huge pages is mapped by the system
// at a huge-page boundary, with the chunk's header in the first page: the
// whole mapping is advised, and its first span, already touched by that
// header, is made one huge page now instead of 511 ordinary ones as the text
// fills it. Anywhere else only the aligned spans inside the text are advised.
void reserveInHugePages(std::string& out, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  constexpr std::size_t kSpare = 64;  // the chunk's header and the terminator
  const std::size_t span = (size + kSpare + kHuge - 1) & ~(kHuge - 1);
  out.reserve(span - kSpare - 1);
  const auto data = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t base = data & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (!kPlainHeapOnly && data - base <= kSpare) {
    (void)::madvise(reinterpret_cast<void*>(base), span, MADV_HUGEPAGE);
    (void)::madvise(reinterpret_cast<void*>(base), kHuge, MADV_COLLAPSE);
    return;
  }
#endif
  AdviseHugePages(out.data(), out.capacity());
}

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

Result<FileInfo> statFd(int fd, const std::string& name, const std::string& hostPath) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", hostPath, errno);
  return FileInfoFromStat(st, name);
}

Result<std::vector<DirEntry>> readDirFd(uniqueFd dir, const std::string& hostPath) {
  int fd = dir.get();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) return PathError("readdirent", hostPath, errno);
  dir.release();  // owned by d now
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.Name = name;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      de.Type = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (FileModeFromStat(st.st_mode) & ModeType)
                                                                         : ModeIrregular;
    } else {
      de.Type = TypeFromDirent(e->d_type);
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  if (err != 0) return PathError("readdirent", hostPath, err);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

Result<std::string> readAllFd(int fd, const std::string& hostPath, const ReadCap& cap, const std::string& shownPath) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", hostPath, errno);
  if (S_ISDIR(st.st_mode)) return PathError("read", hostPath, EISDIR);
  // A device or pipe has no end to read to (a /dev/zero in a target).
  if (!S_ISREG(st.st_mode)) {
    logger::Debugf("skipping ReadFile of %q: not a regular file", shownPath.empty() ? hostPath : shownPath);
    return std::string();
  }
  std::string out;
  // Room for the size stat gave (at most the cap): a big lock file is then
  // read without the string growing and copying itself on the way.
  std::int64_t expect = cap.Bytes > 0 ? std::min<std::int64_t>(st.st_size, cap.Bytes) : st.st_size;
  if (expect > 0) {
    const auto size = static_cast<std::size_t>(expect);
    if (size < kHugePageWorthy) {
      out.reserve(size);
    } else {
      reserveInHugePages(out, size);
    }
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return PathError("read", hostPath, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The bytes read count, not the size stat gave: a file may grow.
    if (ExceedsReadCap(shownPath.empty() ? hostPath : shownPath, static_cast<std::int64_t>(out.size()), cap)) {
      return std::string();
    }
  }
  return out;
}

std::unique_ptr<File> newFdFile(uniqueFd fd, std::string hostPath) {
  return std::make_unique<fdFile>(std::move(fd), std::move(hostPath));
}

}  // namespace kestrix::artifacts

/*
 * Turns what the system reports about files into the program's own mode bits, FileInfo records and
 * errors. Stat and Lstat share StatWith, which fills a FileInfo on success and goes through
 * PathError on failure, as ReadFullAt does. PathError links the errno text to a shared sentinel,
 * so callers can test the kind of failure with Error::Is instead of comparing texts.
 */
#include "internal/common/fs.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrix {

FileMode FileModeFromStat(mode_t m) {
  FileMode r = m & 0777;
  switch (m & S_IFMT) {
    case S_IFDIR: r |= ModeDir; break;
    case S_IFLNK: r |= ModeSymlink; break;
    case S_IFIFO: r |= ModeNamedPipe; break;
    case S_IFSOCK: r |= ModeSocket; break;
    case S_IFBLK: r |= ModeDevice; break;
    // A character device carries both bits, so a test for ModeDevice finds either sort of device.
    case S_IFCHR: r |= ModeDevice | ModeCharDevice; break;
    case S_IFREG: break;
    default: r |= ModeIrregular;
  }
  if (m & S_ISUID) r |= ModeSetuid;
  if (m & S_ISGID) r |= ModeSetgid;
  if (m & S_ISVTX) r |= ModeSticky;
  return r;
}

std::string FileModeString(FileMode m) {
  // Letter i stands for bit 31 - i, so the order must follow the Mode constants: 'd' is bit 31,
  // 'L' bit 27 and '?' bit 19.
  static const char kLetters[] = "dalTLDpSugct?";
  std::string out;
  for (int i = 0; i < 13; ++i) {
    if (m & (1u << (31 - i))) out += kLetters[i];
  }
  if (out.empty()) out.push_back('-');
  static const char kRwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) out += (m & (1u << (8 - i))) ? kRwx[i] : '-';
  return out;
}

FileInfo FileInfoFromStat(const struct stat& st, std::string name) {
  FileInfo fi;
  fi.Name = std::move(name);
  fi.Size = st.st_size;
  fi.Mode = FileModeFromStat(st.st_mode);
  fi.ModTimeUnix = st.st_mtime;
  fi.Device = static_cast<std::uint64_t>(st.st_dev);
  fi.Inode = static_cast<std::uint64_t>(st.st_ino);
  fi.Links = static_cast<std::uint64_t>(st.st_nlink);
  fi.ChangeTimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return fi;
}

const Error& ErrNotExist() {
  // Error::Is compares records by address, so every caller must get this one instance; a new error
  // with the same text would not match.
  static const Error e = Error::New("file does not exist");
  return e;
}
const Error& ErrPermission() {
  static const Error e = Error::New("permission denied");
  return e;
}
const Error& ErrExist() {
  static const Error e = Error::New("file already exists");
  return e;
}

namespace {
class PathErr : public ErrorBase {
 public:
  PathErr(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

Result<FileInfo> StatWith(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return PathError(follow ? "stat" : "lstat", path, errno);
  auto slash = path.find_last_of('/');
  return FileInfoFromStat(st, slash == std::string::npos ? path : path.substr(slash + 1));
}
}  // namespace

Error PathError(const std::string& op, const std::string& path, int errnum) {
  // Stays empty for other codes such as EIO; the result is still an error, but matches no
  // sentinel.
  Error cause;
  if (errnum == ENOENT || errnum == ENOTDIR) cause = ErrNotExist();
  else if (errnum == EACCES || errnum == EPERM) cause = ErrPermission();
  else if (errnum == EEXIST) cause = ErrExist();
  std::string text = std::strerror(errnum);
  // Lower-case like the usual "no such file or directory" texts.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error::Make<PathErr>(op + " " + path + ": " + text, cause);
}

Result<std::size_t> ReadFullAt(int fd, char* buf, std::size_t n, std::int64_t offset, const std::string& path) {
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the descriptor's own position alone. After a short read the next one starts got
    // bytes further on, in both buffer and file.
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    // End of file is not an error, so callers must compare the returned count with n.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<FileInfo> Lstat(const std::string& path) { return StatWith(path, false); }
Result<FileInfo> Stat(const std::string& path) { return StatWith(path, true); }

}  // namespace kestrix

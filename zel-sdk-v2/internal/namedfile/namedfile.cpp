/*
 * Reads a named file into a string under three limits: it must be a regular file, it must fit the
 * cap and the context must still be live. Read opens first, then judges the type and size of the
 * opened descriptor, then reads in blocks while checking the context and the cap again. Open
 * failures and oversize refusals get error types of their own, private to this code, which
 * IsOpenError and IsTooLarge look for; other failures are plain errors.
 */
#include "zel-sdk-v2/internal/namedfile/namedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/common/format.h"
#include "internal/common/fs.h"

namespace zel::internal::namedfile {

namespace {
// Called once S_ISREG has been ruled out, so a regular file has no case here. A symbolic link
// needs none either, since open has already followed it.
std::string describeType(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Marks an error as coming from open without changing its text. Unwrap must keep returning the
// inner error, or a caller could no longer find the system's not-found sentinel in it.
class OpenError : public kestrix::ErrorBase {
 public:
  explicit OpenError(kestrix::Error e) : err_(std::move(e)) {}
  std::string Message() const override { return err_.Message(); }
  kestrix::Error Unwrap() const override { return err_; }

 private:
  kestrix::Error err_;
};

class TooLargeError : public kestrix::ErrorBase {
 public:
  TooLargeError(std::string path, std::uint64_t max) : path_(std::move(path)), max_(max) {}
  std::string Message() const override { return kestrix::Sprintf("read %s: file is larger than %d bytes", path_, max_); }

 private:
  std::string path_;
  std::uint64_t max_;
};

// Owns the descriptor, so each return in Read closes it. It must not be copied, as both copies
// would close the same number.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

bool IsOpenError(const kestrix::Error& err) { return err.As<OpenError>() != nullptr; }
bool IsTooLarge(const kestrix::Error& err) { return err.As<TooLargeError>() != nullptr; }

kestrix::Result<std::string> Read(const std::string& path, std::uint64_t maxBytes, const kestrix::ContextPtr& ctx) {
  // Non-blocking: opening a named pipe with no writer would wait for one.
  Fd f{-1};
  do {
    // O_NOCTTY keeps a terminal named by the path from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (f.fd < 0 && errno == EINTR);
  if (f.fd < 0) return kestrix::Error::Make<OpenError>(kestrix::PathError("open", path, errno));
  struct stat st {};
  // Asks the open descriptor and not the path, so the answer is about the file that will be read
  // even if the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) return kestrix::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return kestrix::Errorf("%s is %s, not a regular file", path, describeType(st.st_mode));
  std::string out;
  // Must come before the reserve, which would otherwise allocate whatever size the file reports. A
  // maxBytes of 0 means no cap, and a file of exactly maxBytes passes.
  if (maxBytes > 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return kestrix::Error::Make<TooLargeError>(path, maxBytes);
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    if (ctx) {
      // Checked before each block, the first included, so a context that is already done fails
      // even for a tiny file.
      if (kestrix::Error e = ctx->Err()) return kestrix::Errorf("read %s: %w", path, e);
    }
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return kestrix::PathError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read, or one whose size says nothing
    // (under /proc), is held to the cap all the same.
    if (maxBytes > 0 && out.size() > maxBytes) return kestrix::Error::Make<TooLargeError>(path, maxBytes);
  }
  return out;
}

}  // namespace zel::internal::namedfile

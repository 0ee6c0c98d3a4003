/*
 * Replaces a file by writing its new bytes to a temporary file in the same directory and renaming
 * that over the target. ReplaceFile creates, sets the mode, writes, syncs, closes and renames in
 * that order, and a failure after creation goes through one cleanup lambda that reports the stage.
 * EscapeHTML is a separate text step that ReplaceFile does not call.
 */
#include "zel-sdk-v2/internal/cachefile/cachefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zel::internal::cachefile {

namespace {
kestrix::Error sysError(const std::string& op, const std::string& path) {
  return kestrix::Error::New(op + " " + path + ": " + std::strerror(errno));
}
}  // namespace

std::string EscapeHTML(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

std::optional<ReplaceError> ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string tmp = path + ".tmp-" + std::to_string(nanos);
  // O_EXCL makes an existing name an error, so this call owns whatever abandon later unlinks.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return ReplaceError{Stage::Create, sysError("open", tmp)};
  // Callers build the error as an argument, so errno is read before close and unlink can change
  // it.
  auto abandon = [&](Stage s, kestrix::Error e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return ReplaceError{s, std::move(e)};
  };
  // The creation mask may have narrowed the bits; the old file's mode wins.
  if (::fchmod(fd, mode) != 0) return abandon(Stage::Create, sysError("chmod", tmp));
  // A write may take fewer bytes than asked, so off advances by n; empty data skips the loop.
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(Stage::Write, sysError("write", tmp));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(Stage::Write, sysError("sync", tmp));
  int rc = ::close(fd);
  // Cleared before rc is checked, so abandon never closes the descriptor twice.
  fd = -1;
  if (rc != 0) return abandon(Stage::Close, sysError("close", tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(Stage::Rename, sysError("rename", tmp));
  return std::nullopt;
}

}  // namespace zel::internal::cachefile

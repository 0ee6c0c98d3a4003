#pragma once
// Reading through open file descriptors: the host and the volume artifacts
// share these, so both give the same file information, listings and errors.
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/fs.h"
#include "internal/common/result.h"

namespace kestrix::artifacts {

// An owned file descriptor.
class uniqueFd {
 public:
  uniqueFd() = default;
  explicit uniqueFd(int fd) : fd_(fd) {}
  uniqueFd(uniqueFd&& o) noexcept : fd_(o.release()) {}
  uniqueFd& operator=(uniqueFd&& o) noexcept;
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  ~uniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// openat with O_CLOEXEC added, retried on EINTR; -1 with errno on failure.
int openAtRetry(int dir, const char* name, int flags);

// File information of an open descriptor, named name; errors name hostPath.
Result<FileInfo> statFd(int fd, const std::string& name, const std::string& hostPath);

// The entries of an open directory, sorted by name, types not following links.
Result<std::vector<DirEntry>> readDirFd(uniqueFd dir, const std::string& hostPath);

// The rest of an open regular file. Anything else (a device, a pipe) gives
// no content and no error. Once more than cap's bytes (above 0) were read,
// the read stops with the read-cap warning naming shownPath (else hostPath)
// and gives no content.
Result<std::string> readAllFd(int fd, const std::string& hostPath, const ReadCap& cap = {},
                              const std::string& shownPath = "");

// An opened file with random access; hostPath names it in errors and its
// base name is the name its Stat gives.
std::unique_ptr<File> newFdFile(uniqueFd fd, std::string hostPath);

}  // namespace kestrix::artifacts

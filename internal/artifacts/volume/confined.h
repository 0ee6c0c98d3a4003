#pragma once
// File access inside a mounted volume. Symbolic links are resolved the way
// the mounted system would see them: an absolute target starts again at the
// mount point and ".." never climbs above it, so no access leaves the mount.
// Every element is opened relative to its directory without following
// links, so a link swapped in during a lookup is never followed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/fs.h"
#include "internal/common/result.h"

namespace kestrix::artifacts::volume {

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

// Links followed in one lookup before it fails with "too many levels of symbolic links".
inline constexpr int kMaxSymlinkHops = 40;

// Opens rel (relative to the mount point, already confined lexically) with
// flags for the final element. followFinal: a final link is resolved;
// otherwise the link itself is opened (flags should then hold O_PATH).
// hostPath names the file in errors ("open /mnt/x: no such file or directory").
Result<uniqueFd> openInVolume(const std::string& root, std::string_view rel, int flags, bool followFinal,
                              const std::string& op, const std::string& hostPath);

// File information of an open descriptor, named name.
Result<FileInfo> statFd(int fd, const std::string& name, const std::string& hostPath);

// The entries of an open directory, sorted by name, types not following links.
Result<std::vector<DirEntry>> readDirFd(uniqueFd dir, const std::string& hostPath);

// The rest of an open file.
Result<std::string> readAllFd(int fd, const std::string& hostPath);

// An opened volume file with random access.
std::unique_ptr<File> newVolumeFile(uniqueFd fd, std::string hostPath);

}  // namespace kestrix::artifacts::volume

#pragma once
// The directory walker: builds the file list of a tree on the local file
// system from one or more roots, with the user's exclusions, a depth limit,
// excluded name suffixes and a file-size limit. Symbolic links are neither
// listed nor followed; errors a live system produces are logged and passed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/dirwalk/filelist.h"

namespace kestrix::dirwalk {

// An operation on a path failed with a system error number. The text is the
// usual "open /x: permission denied"; the cause carries the not-exist and
// permission sentinels of internal/common/fs.h.
class PathErrno : public ErrorBase {
 public:
  PathErrno(std::string op, std::string path, int errnum);
  std::string Message() const override;
  Error Unwrap() const override { return cause_; }
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }

 private:
  std::string op_, path_;
  int errno_;
  Error cause_;
};
Error NewPathErrno(std::string op, std::string path, int errnum);

// True only for a path error (also wrapped) whose number is one a live file
// system produces: EIO, ENOTDIR, ENOENT, ELOOP, ENAMETOOLONG, ESTALE, EACCES,
// EINVAL, EBUSY, EPERM, EISDIR, ETXTBSY.
bool isRecoverableFilesystemError(const Error& err);

// Number of path elements of the cleaned path; the root "/" is depth 0.
int getDepthOfFilepath(std::string_view path);
// Cleaned, with every backslash turned into "/".
std::string normalizePath(std::string_view path);

class DirWalker {
 public:
  // The reported paths of every listed directory and regular file, in walk
  // order (the roots deepest first, each depth first in name order); or the
  // error that ended the walk. Once ctx is done the walk stops with ctx's error.
  Result<FileList> Walk(const Context& ctx);
  Result<FileList> Walk() { return Walk(*Context::Background()); }

  bool isPathExcluded(std::string_view path) const;

  // A root given as a symbolic link is followed (the target named by a user);
  // links below the roots stay unfollowed.
  void FollowRootLinks() { followRootLinks_ = true; }
  // Entries below the roots that could not be read, counted by the last walk.
  std::size_t UnreadableCount() const { return unreadable_; }

 private:
  friend Result<std::unique_ptr<DirWalker>> NewDirWalker(std::vector<std::string>, int,
                                                         const std::vector<std::string>&, std::int64_t,
                                                         std::vector<std::string>, bool);
  struct Level;

  bool shouldSkipDirectoryTraversal(const std::string& reported, const std::string& abs, int relDepth,
                                    bool plainChild);
  Error walkRoot(const std::string& root, const std::string& absRoot);
  Error visitDirectory(std::string& path, std::string& abs, int relDepth, bool plain);
  Error handleError(const std::string& path, const Error& err);
  void list(const std::string& abs, const std::string& reported, bool isDir);
  template <class... A>
  void debugPathf(std::string_view format, const A&... args) const;

  std::vector<std::string> requiredDirectoryPaths;
  std::unordered_set<std::string> filesToSkip;
  std::unordered_set<std::string> normalizedExclusions;
  std::unordered_set<std::string> visitedDirs;
  int maxDirDepth = 0;
  std::int64_t maxFileSize = 0;
  std::vector<std::string> excludeSuffixes;
  bool shouldDebugFilePaths = false;
  bool followRootLinks_ = false;
  bool rootIsLink_ = false;
  std::size_t unreadable_ = 0;
  int depthBaseline = 0;
  const Context* ctx_ = nullptr;
  // The table from absolute path to reported path, kept as two parallel
  // lists: the reported paths, and the absolute paths only once a relative
  // root was walked (empty where the reported path is absolute).
  FileList fileList;
  std::vector<std::string> fileListAbs_;

  // Both exclusion sets in one, for paths whose normalised form is
  // themselves (clean, no backslash).
  std::unordered_set<std::string> anyExclusion_;
  bool relativeRoot_ = false;
  bool recordVisited_ = false;
  bool checkVisited_ = false;
};

// Roots are cleaned (empty ones dropped); exclusions that are blank are
// dropped, the rest kept untrimmed. maxDirDepth 0 or -1: no limit;
// maxFileSize <= 0: no limit. Fails without roots.
Result<std::unique_ptr<DirWalker>> NewDirWalker(std::vector<std::string> roots, int maxDirDepth,
                                                const std::vector<std::string>& exclusions, std::int64_t maxFileSize,
                                                std::vector<std::string> excludeSuffixes,
                                                bool shouldDebugFilePaths = false);

}  // namespace kestrix::dirwalk

#pragma once
// The staging directory: a private directory under the work directory into
// which container image layers are unpacked. Every access of the container
// artifact goes through here and stays inside the directory. Staging paths
// are paths of the staged tree, normally absolute from its root
// ("/etc/os-release"). One staging root per process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/fs.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"

namespace kestrix::stagingdir {

// Name of the work directory in the user's home directory.
inline constexpr std::string_view kWorkDirName = ".quillan-kestrix";

// Recognisable through wrapping: "path resolves outside the staging directory".
const Error& ErrOutsideStagingDirectory();
// Writes and links after DeleteStagingDirectory: "the staging directory has been deleted".
const Error& ErrStagingDirectoryDeleted();
// The source of a write ended before the given size: "EOF".
const Error& ErrEOF();

// An opened staged file. Read gives 0 at the end; ReadAt gives fewer bytes
// than asked at the end of the file.
class File final : public ReadSeeker, public ReaderAt, public HoleAware {
 public:
  explicit File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Error Close();
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override;
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; gives the new offset.
  Result<std::int64_t> Seek(std::int64_t offset, int whence) override;
  Result<std::int64_t> NextData(std::int64_t off) override;
  Result<FileInfo> Stat();
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

// Reads up to n bytes into buf; 0 means the end of the stream.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Makes the work directory (0700) and a fresh "artifact-cache<number>"
// directory (0700) in it, makes that the staging root and self-tests it.
Error InitStagingDirectory();

// The staging root ("" before InitStagingDirectory).
std::string GetStagingRoot();

// Writes exactly size bytes from src to the staged path, leaving zero runs as
// holes. Only the permission bits of mode are kept (never set-user-ID,
// set-group-ID or sticky). A path that is unsafe (absolute after one leading
// "/", with a ".." element, or leaving the root) writes nothing and succeeds.
Error WriteToStagingDirectory(std::string_view path, const ReadFn& src, std::int64_t size, FileMode mode);
Error WriteToStagingDirectory(std::string_view path, std::istream& src, std::int64_t size, FileMode mode);
// As above, for a source that knows its holes (a sparse file of an archive):
// hole is asked before each read and gives how many of the next bytes are a
// hole to pass over, 0 when data comes next.
using HoleFn = std::function<std::int64_t()>;
Error WriteToStagingDirectory(std::string_view path, const ReadFn& src, std::int64_t size, FileMode mode,
                              const HoleFn& hole);

// The whole content; a symbolic link gives empty content and no error.
Result<std::string> ReadFromStagingDirectory(std::string_view path);
Result<std::unique_ptr<File>> Open(std::string_view path);
// Does not follow a final symbolic link.
Result<FileInfo> Lstat(std::string_view path);
// Entries sorted by name.
Result<std::vector<DirEntry>> ReadDir(std::string_view path);
// Resolves every link with the host's resolution; the result as a staging
// path, or an error when it leaves the staging directory.
Result<std::string> EvalSymlinks(std::string_view path);

// Both paths are staging paths; the target must be staged already.
Error CreateHardLink(std::string_view linkPath, std::string_view targetPath);
// The target as stored in the image: relative to the link's directory, or
// absolute from the tree's root. The link on disk points inside the root.
Error CreateSymbolicLink(std::string_view linkPath, std::string_view linkTarget);

Error RemoveFromStagingDirectory(std::string_view path);
Error DeleteStagingDirectory();

// Exposed for tests: the sparse writer of one staged file.
class sparseFileWriter {
 public:
  sparseFileWriter(int fd, std::int64_t inputDataSize) : file(fd), inputDataSize(inputDataSize) {}
  // Gives the count accounted (written or skipped as a hole).
  Result<std::size_t> Write(const char* data, std::size_t n);
  // Passes over n bytes of hole.
  Error Skip(std::int64_t n);

  int file;
  std::int64_t inputDataSize;
  std::int64_t pos = 0;
  std::string name;  // for messages
};

}  // namespace kestrix::stagingdir

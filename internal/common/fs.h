#pragma once
// File facts shared by the walkers, artifacts and readers: a mode word with
// the usual type bits, file information, and recognisable not-found and
// permission errors.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix {

using FileMode = std::uint32_t;
// Type bits (the high bits), then the permission bits 0777.
inline constexpr FileMode ModeDir = 1u << 31;
inline constexpr FileMode ModeAppend = 1u << 30;
inline constexpr FileMode ModeExclusive = 1u << 29;
inline constexpr FileMode ModeTemporary = 1u << 28;
inline constexpr FileMode ModeSymlink = 1u << 27;
inline constexpr FileMode ModeDevice = 1u << 26;
inline constexpr FileMode ModeNamedPipe = 1u << 25;
inline constexpr FileMode ModeSocket = 1u << 24;
inline constexpr FileMode ModeSetuid = 1u << 23;
inline constexpr FileMode ModeSetgid = 1u << 22;
inline constexpr FileMode ModeCharDevice = 1u << 21;
inline constexpr FileMode ModeSticky = 1u << 20;
inline constexpr FileMode ModeIrregular = 1u << 19;
inline constexpr FileMode ModeType = ModeDir | ModeSymlink | ModeNamedPipe | ModeSocket | ModeDevice | ModeCharDevice | ModeIrregular;
inline constexpr FileMode ModePerm = 0777;

// A mode word from a stat result.
FileMode FileModeFromStat(mode_t m);
// Ten or more letters: type letters then rwx triplets, e.g. "d---------", "-rw-r--r--".
std::string FileModeString(FileMode m);
inline bool IsDir(FileMode m) { return (m & ModeDir) != 0; }
inline bool IsRegular(FileMode m) { return (m & ModeType) == 0; }

struct FileInfo {
  std::string Name;  // base name
  std::int64_t Size = 0;
  FileMode Mode = 0;
  std::int64_t ModTimeUnix = 0;
  // The file (device and inode), its link count, and when its inode last
  // changed: the same four, and size, name the same contents. Zero where
  // the source does not tell.
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Links = 0;
  std::int64_t ChangeTimeNs = 0;
  bool IsDir() const { return kestrix::IsDir(Mode); }
  bool IsRegular() const { return kestrix::IsRegular(Mode); }
};

// File information from a stat result, named name.
FileInfo FileInfoFromStat(const struct stat& st, std::string name);

struct DirEntry {
  std::string Name;
  FileMode Type = 0;  // type bits only
  bool IsDir() const { return kestrix::IsDir(Type); }
};

// Sentinels, found with Error::Is through wrapping.
const Error& ErrNotExist();
const Error& ErrPermission();
const Error& ErrExist();

// "op path: strerror" wrapping the matching sentinel when there is one,
// e.g. "open /x: no such file or directory".
Error PathError(const std::string& op, const std::string& path, int errnum);

// Reads from fd at offset until n bytes are read or the file ends, retrying
// interrupted reads; gives the count read. A failure names path
// ("read <path>: ...").
Result<std::size_t> ReadFullAt(int fd, char* buf, std::size_t n, std::int64_t offset, const std::string& path);

// lstat/stat of a host path.
Result<FileInfo> Lstat(const std::string& path);
Result<FileInfo> Stat(const std::string& path);

}  // namespace kestrix

#pragma once
// Reading the host's own file system, for the artifact kinds whose paths are
// host paths.
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::artifacts {

// Opens a host file for reading; a final symbolic link is followed.
Result<std::unique_ptr<File>> OpenHostFile(const std::string& path);
// The entries of a host directory, sorted by name, types without following links.
Result<std::vector<DirEntry>> ReadHostDir(const std::string& path);
// The whole content of a host file, following links.
Result<std::string> ReadHostFile(const std::string& path);
// ReadFile of the kinds whose paths are host paths: no content and no error
// when cfg's read cap skips the file (by a stat that does not follow a final
// link), else the whole file; a failed read is wrapped as
// "failed to read the whole file: <path>, <cause>".
Result<std::string> ReadHostFileCapped(const std::string& path, const config::Config* cfg);
// ReadFile of the kinds that do not read through links (directory, local
// host): a symbolic link gives no content and no error, with a Debug line;
// a failed stat is returned unchanged; anything else as ReadHostFileCapped.
Result<std::string> ReadHostFileNoLinks(const std::string& path, const config::Config* cfg);
// ReadFile of the kinds scanned inside roots (directory, archive): a
// symbolic link below one of the roots is read through, resolved inside that
// root as the tree's own system would (an absolute target starts at the
// root, ".." stops there); a link that cannot be resolved there, or lies
// below no root, gives no content and no error, with a Debug line; anything
// else as ReadHostFileNoLinks.
// Open of the same kinds: a path below one of the roots is opened with its
// links resolved inside that root; any other path as OpenHostFile.
Result<std::unique_ptr<File>> OpenHostFileInRoots(const std::string& path, const std::vector<std::string>& roots);
Result<std::string> ReadHostFileInRoots(const std::string& path, const std::vector<std::string>& roots,
                                        const config::Config* cfg);

// What a kind of scan target may be.
enum class TargetKind { Directory, DirectoryOrArchive, DirectoryOrFile, RegularFile };

// "a directory", "a regular file", "a named pipe", "a character device", ...
// for the type bits of a stat mode.
std::string DescribeFileType(unsigned mode);

// Whether a scan target can be scanned at all: it exists (a symbolic link
// is followed), is of a type kind allows (checked before anything is
// opened, so a pipe or a device is never read) and a directory can be
// listed, a file opened. The walker skips what it cannot read below the
// target; the target itself must be readable, else the scan would report an
// empty tree as success.
Error CheckTargetRoot(const std::string& path, TargetKind kind = TargetKind::DirectoryOrFile);

}  // namespace kestrix::artifacts

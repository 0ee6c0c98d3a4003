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

}  // namespace kestrix::artifacts

#pragma once
#include <memory>
#include <string>
#include <utility>

#include "internal/artifacts/artifact.h"

namespace kestrix::artifacts {

// (path to read, allowed). An artifact that is RootScoped admits only paths
// inside its scan roots (the cleaned absolute path is given back); any other
// artifact admits the path unchanged.
std::pair<std::string, bool> PluginReadAllowed(const Artifact& artifact, const std::string& path);

// The artifact's Open, as a file with random access, for a plug-in: only a
// regular file is given. Anything else (a named pipe, a device, a socket, a
// directory) is refused with an error naming its type, before it is read:
// reading a pipe or a device may never end. The artifacts open without
// blocking, so a pipe without a writer cannot hold the open either.
Result<std::unique_ptr<File>> OpenFile(Artifact& artifact, const std::string& path);

// "a directory", "a named pipe", "a character device", ... for the type bits of a mode.
std::string DescribeMode(FileMode mode);

}  // namespace kestrix::artifacts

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

// The artifact's Open, as a file with random access.
Result<std::unique_ptr<File>> OpenFile(Artifact& artifact, const std::string& path);

}  // namespace kestrix::artifacts

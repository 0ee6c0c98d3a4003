#include "internal/artifacts/pluginread.h"

#include "internal/strutils/filepath.h"

namespace kestrix::artifacts {

std::pair<std::string, bool> PluginReadAllowed(const Artifact& artifact, const std::string& path) {
  const auto* scoped = dynamic_cast<const RootScoped*>(&artifact);
  if (scoped == nullptr) return {path, true};
  return strutils::VerifyWithinRoots(scoped->ScanRoots(), path);
}

Result<std::unique_ptr<File>> OpenFile(Artifact& artifact, const std::string& path) { return artifact.Open(path); }

}  // namespace kestrix::artifacts

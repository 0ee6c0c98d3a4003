/*
 * Finds the running kernel's packages by the module files they own, not by their names, and then
 * adds packages whose dependency text mentions that kernel version, which needs the first result
 * as its start.
 */
#include "internal/analyzers/packageCollectors/os/runningkernel.h"

namespace kestrix::analyzers::packageCollectors::os {

// The closing slash keeps version 6.1.1 from matching the folder of 6.1.10.
std::vector<std::string> modulePrefixes(const std::string& kernelVersion) {
  return {"/lib/modules/" + kernelVersion + "/", "/usr/lib/modules/" + kernelVersion + "/"};
}

bool isModuleFile(const std::string& path, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    // build and source link to the headers, not to the running kernel's modules.
    std::string rest = path.substr(prefix.size());
    if (rest != "build" && rest != "source") return true;
  }
  return false;
}

std::optional<RunningKernelSet> FindRunningKernelPackages(const ArtifactMap& artifactMap,
                                                          const std::string& kernelVersion) {
  if (kernelVersion.empty() || artifactMap.empty()) return std::nullopt;
  auto prefixes = modulePrefixes(kernelVersion);
  RunningKernelSet out;
  for (const auto& [key, paths] : artifactMap) {
    for (const auto& p : paths) {
      if (isModuleFile(p, prefixes)) {
        // Package names hold no ":"; a key may carry ":arch".
        out.insert(key.substr(0, key.find(':')));
        // One module file is enough to count the package.
        break;
      }
    }
  }
  return out;
}

void PropagateToDependent(std::optional<RunningKernelSet>& running, const std::map<std::string, std::string>& deps,
                          const std::string& kernelVersion) {
  if (!running || running->empty() || kernelVersion.empty()) return;
  for (const auto& [key, dep] : deps) {
    // A plain substring match in a single pass: it looks for the version, not for keys already in
    // the set.
    if (dep.find(kernelVersion) != std::string::npos) running->insert(key);
  }
}

}  // namespace kestrix::analyzers::packageCollectors::os

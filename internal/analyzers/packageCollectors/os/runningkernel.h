#pragma once
// Which packages belong to the kernel the target is running.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "internal/analyzers/packageCollectors/os/packagemetadata.h"

namespace kestrix::analyzers::packageCollectors::os {

using RunningKernelSet = std::set<std::string>;

// The keys of the packages owning a module file of the running kernel; no set
// when the kernel version or the map is empty.
std::optional<RunningKernelSet> FindRunningKernelPackages(const ArtifactMap& artifactMap, const std::string& kernelVersion);

// Adds to running every key whose dependency text names the kernel version,
// so a meta package follows the kernel image it depends on. Does nothing
// without a non-empty set or a kernel version.
void PropagateToDependent(std::optional<RunningKernelSet>& running, const std::map<std::string, std::string>& deps,
                          const std::string& kernelVersion);

// The module directories of one kernel version.
std::vector<std::string> modulePrefixes(const std::string& kernelVersion);
bool isModuleFile(const std::string& path, const std::vector<std::string>& prefixes);

}  // namespace kestrix::analyzers::packageCollectors::os

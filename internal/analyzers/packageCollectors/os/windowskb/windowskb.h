#pragma once
// The "windows-kb" collector: the Windows updates (KB articles) named by the
// Component Based Servicing package keys of the target's SOFTWARE hive.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/frame.h"
#include "internal/windows/registry/registy.h"

namespace kestrix::analyzers::packageCollectors::os::windowskb {

inline constexpr const char* kTopic = "ScanningWindowsPlatform";
inline constexpr const char* kPackagesKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages\\";
inline constexpr const char* kRegistryKeyProperty = "pelnor:quillan:sbom_generator:registry_key";

// KB number -> the full key paths whose names hold it, in listing order.
std::map<std::string, std::vector<std::string>> collectKBFromRegistryKeyNames(const std::vector<std::string>& names);

// Reads the event, not a file: its scanner announces the platform, no path.
class PackageCollector : public Collector {
 public:
  PackageCollector();

 protected:
  // A registry that cannot be read leaves the collector without findings
  // (one warning); the rest of the scan goes on.
  bool Prepare(artifacts::Artifact& a) override;
  // One finding per KB article named by the package keys.
  Result<Findings> Parse(const Event& ev, const std::string& path) override;

 private:
  Result<std::vector<std::string>> getSubKeys();

  std::unique_ptr<windows::registry::Registry> registryAccessor;
};

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::windowskb

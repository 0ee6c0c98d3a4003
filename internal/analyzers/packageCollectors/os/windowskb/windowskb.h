#pragma once
// The "windows-kb" collector: the Windows updates (KB articles) named by the
// Component Based Servicing package keys of the target's SOFTWARE hive.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/windows/registry/registy.h"

namespace kestrix::analyzers::packageCollectors::os::windowskb {

inline constexpr const char* kTopic = "ScanningWindowsPlatform";
inline constexpr const char* kPackagesKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages\\";
inline constexpr const char* kRegistryKeyProperty = "pelnor:quillan:sbom_generator:registry_key";

// KB number -> the full key paths whose names hold it, in listing order.
std::map<std::string, std::vector<std::string>> collectKBFromRegistryKeyNames(const std::vector<std::string>& names);

class PackageCollector : public analyzers::Collector {
 public:
  PackageCollector() = default;
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorType; }
  // A registry that cannot be read leaves the collector without findings
  // (one warning); the rest of the scan goes on.
  Error Init(artifacts::Artifact& a) override;

 private:
  Result<std::vector<std::string>> getSubKeys();

  artifacts::Artifact* art = nullptr;  // set by Init
  std::string collectorType = "windows-kb";
  std::unique_ptr<windows::registry::Registry> registryAccessor;
};

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::windowskb

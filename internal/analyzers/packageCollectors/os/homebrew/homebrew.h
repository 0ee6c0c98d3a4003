#pragma once
// The "homebrew" collector: formulae from the install receipts of a Homebrew
// Cellar, name and version from the receipt's path, checked against the
// receipt's stable version.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::packageCollectors::os::homebrew {

inline constexpr const char* kTopic = "EventNameFoundHomebrewReceipt";

struct HomeBrewPkg {
  std::string PkgName;
  std::string PkgVersion;
};

// Formula name (without an "@" variant) and version directory of a path
// of the form .../Cellar/<formula>[@variant]/<version>/<receipt>.
HomeBrewPkg FindPkgInfo(const std::string& path);

class PackageCollector : public analyzers::Collector {
 public:
  PackageCollector() = default;
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorName; }
  Error Init(artifacts::Artifact& a) override;
  void SetArtifact(artifacts::Artifact& a) { art = &a; }

  // The package of one receipt: the stable version wins over the directory's.
  HomeBrewPkg CreatePkg(const std::string& path);

 private:
  Result<std::string> FindPkgStableVersion(const std::string& path);
  void PushPkgFindings(const HomeBrewPkg& pkg, const std::string& scannerName, const std::string& path,
                       const PropertyList& props);

  artifacts::Artifact* art = nullptr;  // set by Init
  std::string collectorName = "homebrew";
};

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::homebrew

#pragma once
// The "distroless-collector": the Debian packages of distroless images, one
// small control file per package below /var/lib/dpkg/status.d/.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::packageCollectors::os::distrolessCollector {

inline constexpr const char* kTopic = "found-distroless-package-file";

struct DistrolessPackage {
  std::string Name;
  std::string Version;
  std::string Architecture;
};

// The last "Package: ", "Version: " and "Architecture: " values of a plain
// text control file; no name, or content that is not plain text, is an error.
Result<DistrolessPackage> GetDistrolessPackage(std::string_view data, const std::string& path);

class PackageCollector : public analyzers::Collector {
 public:
  PackageCollector() = default;
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorType; }
  Error Init(artifacts::Artifact& a) override;

 private:
  void pushFindings(const DistrolessPackage& pkg, const std::string& scannerName, const std::string& path,
                    const PropertyList& props);

  artifacts::Artifact* art = nullptr;  // set by Init
  std::string collectorType = "distroless-collector";
};

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::distrolessCollector

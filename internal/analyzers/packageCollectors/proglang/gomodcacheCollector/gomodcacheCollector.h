#pragma once
// The "go-modcache" collector: the modules unpacked in a Go module cache
// ("<root>/go/pkg/mod/<escaped module path>@<version>"), read from the
// directory path alone, with the licences of the module's top-level licence
// files when licence collection is on.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/license/classifier.h"

namespace kestrix::analyzers::packageCollectors::proglang::gomodcacheCollector {

inline constexpr const char* kCollectorName = "go-modcache";
inline constexpr const char* kTopic = "EventNameFoundGoModCache";

struct GoModPackage {
  std::string ModulePath;
  std::string Version;
  std::vector<std::string> Licenses;
};

class PackageCollector : public analyzers::Collector {
 public:
  explicit PackageCollector(std::string collectorName) : collectorName_(std::move(collectorName)) {}
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorName_; }
  // Makes the licence classifier (loading its corpus when licence collection
  // is on) and subscribes; either failure is returned.
  Error Init(artifacts::Artifact& artifact) override;

 private:
  Result<GoModPackage> parseGoModPackage(const std::string& path);
  std::vector<std::string> getLicenseInformation(const std::string& moduleDir);

  artifacts::Artifact* art_ = nullptr;
  std::string collectorName_;
  license::ClassifierPtr licenseClassifier_;
};

// Whether a file name (any case) starts like a licence file: LICENSE,
// COPYING, MIT-LICENSE, UNLICENSE and their spellings.
bool IsLicenseFile(const std::string& name);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::gomodcacheCollector

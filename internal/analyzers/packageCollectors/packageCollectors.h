#pragma once
// Stand-in for the package collectors whose own code is not in place yet:
// it keeps its name and artifact, subscribes to nothing and finds nothing.
#include <memory>
#include <string>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::packageCollectors {

class PackageCollector : public analyzers::Collector {
 public:
  explicit PackageCollector(std::string collectorType) : collectorType(std::move(collectorType)) {}
  void CollectFindings(const std::string&, const std::vector<std::string>&, const PropertyList&) override {}
  std::string GetCollectorType() const override { return collectorType; }
  Error Init(artifacts::Artifact& a) override {
    art = &a;
    return {};
  }

 private:
  artifacts::Artifact* art = nullptr;
  std::string collectorType;
};

inline std::shared_ptr<analyzers::Collector> NewPackageCollector(std::string collectorType) {
  return std::make_shared<PackageCollector>(std::move(collectorType));
}

}  // namespace kestrix::analyzers::packageCollectors

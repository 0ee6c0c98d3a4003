#pragma once
// Stand-in for the Dockerfile checks and the certificate collector until
// their own code is in place: subscribes to nothing and finds nothing.
#include <memory>
#include <string>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::vulnCollectors {

class VulnCollector : public analyzers::Collector {
 public:
  explicit VulnCollector(std::string collectorName) : collectorName(std::move(collectorName)) {}
  void CollectFindings(const std::string&, const std::vector<std::string>&, const PropertyList&) override {}
  std::string GetCollectorType() const override { return collectorName; }
  Error Init(artifacts::Artifact& a) override {
    artifact = &a;
    return {};
  }

 private:
  artifacts::Artifact* artifact = nullptr;
  std::string collectorName;
};

inline std::shared_ptr<analyzers::Collector> NewVulnerabilityCollector(std::string collectorName) {
  return std::make_shared<VulnCollector>(std::move(collectorName));
}

}  // namespace kestrix::analyzers::vulnCollectors

#pragma once
// The "alpine-apk" collector: packages of an Alpine-family target from its
// apk installed database, subpackages nested under their origin.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/alpineCollector/apkpackage.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {

inline constexpr const char* kTopic = "found-alpine-apk-db";

class PackageCollector : public analyzers::Collector {
 public:
  explicit PackageCollector(std::string collectorType);
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorType; }
  // Subscribes to the apk scanner's topic; the subscription's error is returned.
  Error Init(artifacts::Artifact& a) override;

 private:
  artifacts::Artifact* art = nullptr;  // set by Init
  std::string collectorType;
};

// Type "alpine-apk".
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector

#pragma once
// The "dpkg" collector: packages of a Debian-family target from its dpkg
// status database, grouped by source package.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/dpkgcollector/package.h"
#include "internal/analyzers/packageCollectors/os/frame.h"

namespace kestrix::analyzers::packageCollectors::os::dpkgcollector {

inline constexpr const char* kTopic = "found-dpkg-file";

// The Ubuntu Pro subscription probe as this collector uses it.
class ubuntuProStatusRetrieverInterface {
 public:
  virtual ~ubuntuProStatusRetrieverInterface() = default;
  virtual Result<bool> IsProSubscription() = 0;
};
using UbuntuProStatusRetrieverPtr = std::shared_ptr<ubuntuProStatusRetrieverInterface>;
// Makes the probe over the target's file view; null when none is available.
using UbuntuProStatusRetrieverFactory = std::function<UbuntuProStatusRetrieverPtr(artifacts::FS&)>;

// The probe used by NewPackageCollector.
UbuntuProStatusRetrieverFactory DefaultUbuntuProStatusRetrieverFactory();

class PackageCollector : public Collector {
 public:
  PackageCollector(std::string collectorType, std::string licenseFileDir, UbuntuProStatusRetrieverFactory factory);

  // Exposed for tests.
  struct PackageLists {
    std::vector<Package> grouped;
    std::vector<Package> plain;
  };
  Result<PackageLists> getPackageLists(const std::string& path);
  // The status file at path with dpkg's journal (the "updates" folder
  // beside it) applied: the valid records, as dpkg-query lists them.
  Result<std::vector<Package>> readDatabase(const std::string& path);
  // The journal's record files beside the status file at path, in the order
  // dpkg applies them.
  std::vector<std::string> journalFiles(const std::string& statusPath);
  std::vector<std::string> getLicenses(const std::string& packageName);
  ArtifactMap buildArtifactMap(const std::string& statusPath);

 protected:
  // Makes the Ubuntu Pro probe over the target.
  bool Prepare(artifacts::Artifact& a) override;
  // The first event on an Ubuntu target asks the probe, once.
  void BeginEvent(const Event& ev) override;
  // The source packages of the status file at path, their binaries nested.
  Result<Findings> Parse(const Event& ev, const std::string& path) override;

 private:
  void addUbuntuProSubscriptionMetadata();
  std::vector<std::string> getPackageArtifacts(const std::string& listPath);

  // Set by Init; the artifact outlives its collectors.
  artifacts::Artifact* artifact = nullptr;
  artifacts::FS* fs = nullptr;
  std::string licenseFileDir;
  UbuntuProStatusRetrieverFactory retrieverFactory;
  UbuntuProStatusRetrieverPtr ubuntuProStatusRetriever;
  bool ubuntuProSubscriptionResolved = false;
};

// Type "dpkg", licences from "/usr/share/doc/", the default Ubuntu Pro probe.
std::shared_ptr<analyzers::Collector> NewPackageCollector();
// As NewPackageCollector with another probe (tests, or a probe adapter).
std::shared_ptr<PackageCollector> NewPackageCollectorWithProStatus(UbuntuProStatusRetrieverFactory factory);

// Top-level packages named after their source packages, binaries of other
// names nested under them.
std::vector<Package> buildSourcePackageList(const std::vector<Package>& records);
// Record name to its kernel image dependency, for records that have one.
std::map<std::string, std::string> buildKernelDepsMap(const std::vector<Package>& records);

// Property names set on the operating-system component.
extern const std::string kSubscriptionEnabledProperty;
extern const std::string kSubscriptionNameProperty;

}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector

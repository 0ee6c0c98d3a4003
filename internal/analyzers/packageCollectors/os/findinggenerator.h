/*
 * Pairs a generator, whose settings are all private, with a builder that is its friend and fills
 * them in. A caller chains the With calls, ends with Build, and then asks the generator for one
 * finding per package. Copying a generator is cheap on the facts it reads, since copies share them
 * through a pointer.
 */
#pragma once
// Builds the package findings of one operating-system package database.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/packagemetadata.h"
#include "internal/analyzers/packageCollectors/os/runningkernel.h"
#include "internal/findings/findings.h"
#include "internal/properties/property.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::os {

// Get one from Build: a generator constructed directly has a null systemInfo, which createFinding
// dereferences.
class FindingGenerator {
 public:
  // One top-level finding with one nested finding per binary. Never fails.
  findings::PackageFindingPtr CreateNewPackageFinding(const PackageMetadata& pkg) const;

 private:
  friend class FindingGeneratorBuilder;

  // Steps shared by top-level and nested findings.
  findings::PackageFindingPtr createFinding(const PackageMetadata& pkg) const;
  findings::PackageFindingPtr createNestedPackageFinding(const PackageMetadata& pkg) const;
  void appendArtifacts(findings::PackageFinding& f, const PackageMetadata& pkg) const;
  void addKernelProperty(findings::PackageFinding& f, const PackageMetadata& pkg) const;
  bool isRunningKernelPackage(const PackageMetadata& pkg) const;
  void addVendorProperty(findings::PackageFinding& f, const std::string& ns, const std::string& vendor) const;
  void addNestedPackages(findings::PackageFinding& f, const PackageMetadata& pkg) const;

  std::vector<properties::Property> props;
  // Keys may be "name@version", "name:arch" or the plain name, and are looked up in that order.
  ArtifactMap artifactMap;
  // No value and an empty set act alike: no package is marked as running.
  std::optional<RunningKernelSet> runningKernelPackages;
  std::string scannerName;
  std::string collectorName;
  std::string sourcePath;
  std::string distro;
  // The artifact's facts (it outlives the generator), or ownDefault's.
  const systeminfo::SystemInfo* systemInfo = nullptr;
  // Stays null when the caller supplied facts. It is shared so that systemInfo, a raw pointer
  // copied along with it, remains valid in every copy of the generator.
  std::shared_ptr<const systeminfo::SystemInfo> ownDefault;
  std::string kernelVersion;
  // Worked out once in Build; while false, it suppresses the running mark even for packages found
  // in the set.
  bool isRunningKernelEnabled = false;
};

class FindingGeneratorBuilder {
 public:
  FindingGeneratorBuilder& WithProps(std::vector<properties::Property> v);
  FindingGeneratorBuilder& WithArtifactMap(ArtifactMap v);
  FindingGeneratorBuilder& WithRunningKernelPackages(std::optional<RunningKernelSet> v);
  FindingGeneratorBuilder& WithScannerName(std::string v);
  FindingGeneratorBuilder& WithCollectorName(std::string v);
  FindingGeneratorBuilder& WithSourcePath(std::string v);
  FindingGeneratorBuilder& WithDistro(std::string v);
  FindingGeneratorBuilder& WithSystemInfo(const systeminfo::SystemInfo& v);
  FindingGeneratorBuilder& WithKernelVersion(std::string v);
  FindingGeneratorBuilder& WithResourceType(sbomclient::ResourceType v);
  FindingGeneratorBuilder& WithOSType(std::string v);
  // Running-kernel marks only on a local host whose platform is "linux".
  FindingGenerator Build() const;

 private:
  // The With calls write straight into this instance, and Build hands out copies of it.
  FindingGenerator gen;
  // This and osType stay outside the generator because Build reduces the pair to one flag,
  // isRunningKernelEnabled.
  sbomclient::ResourceType resourceType = 0;
  std::string osType;
};

FindingGeneratorBuilder NewFindingGeneratorBuilder();

bool isRunningKernelDetectionEnabled(sbomclient::ResourceType resourceType, const std::string& osType);

}  // namespace kestrix::analyzers::packageCollectors::os

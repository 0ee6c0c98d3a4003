/*
 * Turns the metadata of one package into a finding. createFinding fills in identity, licences and
 * source properties, then adds owned files, kernel marks and a vendor, and CreateNewPackageFinding
 * hangs a nested finding beneath it for each binary. The settings come from a builder whose With
 * calls write into a half-made generator, in any order, until Build copies it out. The finding
 * methods are const and read those settings without changing them.
 */
#include "internal/analyzers/packageCollectors/os/findinggenerator.h"

#include "internal/findingFactory/findingFactory.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::os {

// These strings are made by function calls during static initialisation, so a static initialiser
// in another file must not count on them being ready.
const std::string kKernelComponentProperty = properties::Prefixed("kernel_component");
const std::string kRunningKernelProperty = properties::Prefixed("running_kernel");
const std::string kVendorProperty = properties::Prefixed("vendor");

namespace {


}  // namespace

std::string ArtifactKey(const std::string& name, const std::string& version) { return name + "@" + version; }

// Both parts are trimmed before the test, so a version of " " fails just as an empty one does.
bool IsValidPackage(const std::string& name, const std::string& version) {
  return !strutils::Trim(name).empty() && !strutils::Trim(version).empty();
}

findings::PackageFindingPtr FindingGenerator::createFinding(const PackageMetadata& pkg) const {
  auto purl = pkg.GeneratePURL(distro, *systemInfo);
  std::string vendor = pkg.GetVendor();
  auto f = findingFactory::NewPackageFinding(pkg.GetName(), "application");
  f->SetPURL(purl);
  f->SetVersion(pkg.GetVersion());
  f->AppendLicense(pkg.GetLicenses());
  f->AppendSourceAnalyzerProperties(scannerName, collectorName);
  f->AppendSourcePathProperty(sourcePath);
  f->AppendComponentProperty(props);
  // The file lookup reads the name and version back from the finding, so SetVersion has to come
  // before this call.
  appendArtifacts(*f, pkg);
  addKernelProperty(*f, pkg);
  // The package URL may be null; the namespace is then empty and no vendor is recorded. purl was
  // passed to SetPURL without a move, which is why it can still be read here.
  addVendorProperty(*f, purl ? purl->Namespace : std::string(), vendor);
  return f;
}

findings::PackageFindingPtr FindingGenerator::CreateNewPackageFinding(const PackageMetadata& pkg) const {
  auto f = createFinding(pkg);
  addNestedPackages(*f, pkg);
  return f;
}

findings::PackageFindingPtr FindingGenerator::createNestedPackageFinding(const PackageMetadata& pkg) const {
  // Nesting is one level deep: a binary's own binaries are not looked at.
  return createFinding(pkg);
}

void FindingGenerator::appendArtifacts(findings::PackageFinding& f, const PackageMetadata& pkg) const {
  auto it = artifactMap.find(ArtifactKey(f.GetName(), f.GetVersion()));
  // Multi-arch lists are kept per architecture ("libc6:amd64"): one
  // architecture's files never go to another's package.
  if ((it == artifactMap.end() || it->second.empty()) && !pkg.GetCpuArch().empty()) {
    it = artifactMap.find(f.GetName() + ":" + pkg.GetCpuArch());
  }
  if (it == artifactMap.end() || it->second.empty()) it = artifactMap.find(f.GetName());
  if (it != artifactMap.end() && !it->second.empty()) f.AppendArtifact(it->second);
}

bool FindingGenerator::isRunningKernelPackage(const PackageMetadata& pkg) const {
  if (!runningKernelPackages) return false;
  return runningKernelPackages->count(ArtifactKey(pkg.GetName(), pkg.GetVersion())) > 0 ||
         runningKernelPackages->count(pkg.GetName()) > 0;
}

void FindingGenerator::addKernelProperty(findings::PackageFinding& f, const PackageMetadata& pkg) const {
  if (pkg.IsKernelPackage()) f.AppendComponentProperty({{kKernelComponentProperty, "true"}});
  // The two marks are independent: the first rests on the metadata alone, while this one also
  // needs detection to have been switched on in Build.
  if (isRunningKernelEnabled && isRunningKernelPackage(pkg)) {
    f.AppendComponentProperty({{kRunningKernelProperty, "true"}});
  }
}

void FindingGenerator::addVendorProperty(findings::PackageFinding& f, const std::string& ns,
                                         const std::string& vendor) const {
  // The comparisons are exact, so case and spacing count. In this namespace a vendor "Example Org"
  // is recorded, while "Pelnor Linux" and an empty vendor add nothing.
  if (ns == "pelnor" && !vendor.empty() && vendor != "Pelnor Linux") {
    f.AppendComponentProperty({{kVendorProperty, vendor}});
  }
}

void FindingGenerator::addNestedPackages(findings::PackageFinding& f, const PackageMetadata& pkg) const {
  for (const auto& b : pkg.GetBinaries()) {
    // A null entry is skipped, as the call dereferences it.
    if (b) f.AppendNestedPackage({createNestedPackageFinding(*b)});
  }
}

bool isRunningKernelDetectionEnabled(sbomclient::ResourceType resourceType, const std::string& osType) {
  return resourceType == sbomclient::kLocalhost && osType == "linux";
}

FindingGeneratorBuilder NewFindingGeneratorBuilder() { return {}; }

FindingGeneratorBuilder& FindingGeneratorBuilder::WithProps(std::vector<properties::Property> v) {
  gen.props = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithArtifactMap(ArtifactMap v) {
  gen.artifactMap = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithRunningKernelPackages(std::optional<RunningKernelSet> v) {
  gen.runningKernelPackages = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithScannerName(std::string v) {
  gen.scannerName = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithCollectorName(std::string v) {
  gen.collectorName = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithSourcePath(std::string v) {
  gen.sourcePath = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithDistro(std::string v) {
  gen.distro = std::move(v);
  return *this;
}
// Keeps the address, not a copy, so v must outlive every generator built from here.
FindingGeneratorBuilder& FindingGeneratorBuilder::WithSystemInfo(const systeminfo::SystemInfo& v) {
  gen.systemInfo = &v;
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithKernelVersion(std::string v) {
  gen.kernelVersion = std::move(v);
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithResourceType(sbomclient::ResourceType v) {
  resourceType = v;
  return *this;
}
FindingGeneratorBuilder& FindingGeneratorBuilder::WithOSType(std::string v) {
  osType = std::move(v);
  return *this;
}

// Works on a copy of gen, so the builder stays unchanged and can build again.
FindingGenerator FindingGeneratorBuilder::Build() const {
  FindingGenerator g = gen;
  // Without facts every one reads "unknown".
  if (!g.systemInfo) {
    // The default object is owned by the generator itself, and systemInfo points into it;
    // createFinding dereferences that pointer without a check, so it must be set by now.
    g.ownDefault = systeminfo::NewDefaultSystemInfo();
    g.systemInfo = g.ownDefault.get();
  }
  g.isRunningKernelEnabled = isRunningKernelDetectionEnabled(resourceType, osType);
  return g;
}

}  // namespace kestrix::analyzers::packageCollectors::os

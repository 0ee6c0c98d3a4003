#pragma once
// The one implementation of PackageFinding.
#include <string>
#include <vector>

#include "internal/findings/findings.h"

namespace kestrix::findings::installedpackages {

class InstalledPackage : public PackageFinding {
 public:
  // Prefer findingFactory::NewPackageFinding.
  InstalledPackage(const std::string& name, ComponentType componentType);

  void AppendArtifact(const std::vector<std::string>& paths) override;
  void AppendComponentProperty(const std::vector<Property>& props) override;
  void AppendHash(const std::vector<sbomclient::Hash>& hashes) override;
  void AppendLicense(const std::vector<std::string>& licenses) override;
  void AppendNestedPackage(const std::vector<PackageFindingPtr>& pkgs) override;
  void AppendSourceAnalyzerProperties(const std::string& scanner, const std::string& collector) override;
  void AppendSourcePathProperty(const std::string& path) override;
  Component EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const override;
  const std::vector<std::string>& GetArtifacts() const override { return artifactsForDeDup; }
  const std::string& GetBomRef() const override { return bomRef; }
  const ComponentType& GetComponentType() const override { return componentType; }
  const std::vector<sbomclient::Hash>& GetHashes() const override { return hashes; }
  license::License GetLicenses() const override;
  const std::vector<std::string>& GetLicenseTexts() const override { return licenses; }
  const std::string& GetName() const override { return name; }
  const std::vector<PackageFindingPtr>& GetNestedPackages() const override { return nestedPackageComponents; }
  const packageurl::PackageURLPtr& GetPURL() const override { return purl; }
  const std::vector<Property>& GetProperties() const override { return props; }
  std::string GetPropertyValue(const std::string& propName) const override;
  const ComponentScope& GetScope() const override { return scope; }
  const std::string& GetVersion() const override { return version; }
  void NormalizePath(const PathNormalizer& fn) override;
  void ReplaceProperties(std::vector<Property> newProps) override { props = std::move(newProps); }
  void SetComponentType(const ComponentType& t) override { componentType = t; }
  void SetName(const std::string& n) override;
  void SetPURL(packageurl::PackageURLPtr p) override;
  void SetScope(const ComponentScope& s) override { scope = s; }
  void SetVersion(const std::string& v) override;

 private:
  std::string bomRef;
  ComponentType componentType;
  ComponentScope scope;
  std::string name;
  std::string version;
  packageurl::PackageURLPtr purl;
  std::vector<sbomclient::Hash> hashes;
  std::vector<Property> props;
  std::vector<std::string> artifactsForDeDup;
  std::vector<PackageFindingPtr> nestedPackageComponents;
  std::vector<std::string> licenses;
};

}  // namespace kestrix::findings::installedpackages

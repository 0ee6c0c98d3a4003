#include "internal/findings/installedpackages/installedpackages.h"

#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"
#include "internal/sbomencoder/cyclonedx/utils/utils.h"

namespace kestrix::findings::installedpackages {
namespace utils = sbomencoder::cyclonedx::utils;
namespace {

const std::string& SourcePathName() {
  static const std::string n = properties::Prefixed("source_path");
  return n;
}

// Reference, type, name, version, scope, purl and the kept properties.
Component BaseComponent(const PackageFinding& f, BOMRefCounter& counter, const config::Config& cfg) {
  Component c;
  c.BOMRef = counter.GenerateNewBOMRef();
  c.Type = f.GetComponentType();
  c.Name = f.GetName();
  c.Version = f.GetVersion();
  c.Scope = f.GetScope();
  c.PackageURL = packageurl::String(f.GetPURL());
  std::vector<Property> kept;
  for (const auto& p : f.GetProperties()) {
    if (!utils::ShouldSkipProperty(p.Name, p.Value, f.GetPURL(), cfg)) kept.push_back(p);
  }
  if (!kept.empty()) c.Properties = std::move(kept);
  return c;
}

}  // namespace

InstalledPackage::InstalledPackage(const std::string& n, ComponentType t)
    : bomRef(utils::NewUUID()),
      componentType(std::move(t)),
      name(utils::TrimSpace(n)),
      purl(std::make_shared<packageurl::PackageURL>()) {}

void InstalledPackage::AppendArtifact(const std::vector<std::string>& paths) {
  for (const auto& p : paths) artifactsForDeDup.push_back(utils::CleanPath(utils::TrimSpace(p)));
}

void InstalledPackage::AppendComponentProperty(const std::vector<Property>& ps) {
  props.insert(props.end(), ps.begin(), ps.end());
}

void InstalledPackage::AppendHash(const std::vector<sbomclient::Hash>& hs) {
  hashes.insert(hashes.end(), hs.begin(), hs.end());
}

void InstalledPackage::AppendLicense(const std::vector<std::string>& ls) {
  for (const auto& l : ls) {
    auto t = utils::TrimSpace(l);
    if (!t.empty()) licenses.emplace_back(t);
  }
}

void InstalledPackage::AppendNestedPackage(const std::vector<PackageFindingPtr>& pkgs) {
  for (const auto& p : pkgs) {
    if (p) nestedPackageComponents.push_back(p);
  }
}

void InstalledPackage::AppendSourceAnalyzerProperties(const std::string& scanner, const std::string& collector) {
  static const std::string kScanner = properties::Prefixed("source_file_scanner");
  static const std::string kCollector = properties::Prefixed("source_package_collector");
  // Nearly every finding gets these two and its source path: one allocation.
  props.reserve(props.size() + 3);
  props.push_back({kScanner, std::string(utils::TrimSpace(scanner))});
  props.push_back({kCollector, std::string(utils::TrimSpace(collector))});
}

void InstalledPackage::AppendSourcePathProperty(const std::string& path) {
  props.push_back({SourcePathName(), utils::CleanPath(utils::TrimSpace(path))});
}

std::string InstalledPackage::GetPropertyValue(const std::string& propName) const {
  for (const auto& p : props) {
    if (p.Name == propName) return p.Value;
  }
  return {};
}

license::License InstalledPackage::GetLicenses() const {
  return license::NewDefaultExpressionNormalizer().Normalize(purl, licenses);
}

void InstalledPackage::NormalizePath(const PathNormalizer& fn) {
  for (auto& p : props) {
    if (p.Name == SourcePathName()) p.Value = fn(p.Value);
  }
  for (auto& n : nestedPackageComponents) n->NormalizePath(fn);
}

void InstalledPackage::SetName(const std::string& n) { name = std::string(utils::TrimSpace(n)); }

void InstalledPackage::SetPURL(packageurl::PackageURLPtr p) {
  purl = p ? std::move(p) : std::make_shared<packageurl::PackageURL>();
}

void InstalledPackage::SetVersion(const std::string& v) { version = std::string(utils::TrimSpace(v)); }

Component InstalledPackage::EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const {
  Component c = BaseComponent(*this, counter, cfg);
  c.Hashes = hashes;
  if (!nestedPackageComponents.empty()) {
    c.Components.reserve(nestedPackageComponents.size());
    // Nested components carry only the base fields.
    for (const auto& n : nestedPackageComponents) c.Components.push_back(BaseComponent(*n, counter, cfg));
  }
  if (cfg.ShouldCollectLicenses) {
    license::License l = GetLicenses();
    if (!l.Expression.empty()) c.Licenses.push_back({l.Expression});
  }
  return c;
}

}  // namespace kestrix::findings::installedpackages

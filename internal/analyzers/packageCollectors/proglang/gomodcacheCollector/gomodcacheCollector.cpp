/*
 * Turns module directory paths received on the topic into package findings. Init stores the
 * artifact, builds the licence classifier and subscribes last, so a callback finds both in place.
 * Each path then goes through parseGoModPackage; one that it rejects is logged and skipped, and
 * the rest still run. Reading licences is the only step that lists the directory, and a failure
 * there costs the licences but not the package.
 */
#include "internal/analyzers/packageCollectors/proglang/gomodcacheCollector/gomodcacheCollector.h"

#include <array>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/analyzers/packageCollectors/proglang/gopurlhelper/gopurlhelper.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::gomodcacheCollector {

namespace {

constexpr std::string_view kModMarker = "/go/pkg/mod/";
// Entries must be lower case, because IsLicenseFile lowers the name before comparing.
constexpr std::array<std::string_view, 9> kLicenseFileNames = {
    "license", "licence", "copying", "mit-license", "mit-licence", "mit_license", "mit_licence", "unlicense", "unlicence"};

bool collectLicenses(const artifacts::Artifact& art) {
  auto cfg = art.GetConfig();
  return cfg && cfg->ShouldCollectLicenses;
}

}  // namespace

bool IsLicenseFile(const std::string& name) {
  std::string lower = strutils::ToLower(name);
  for (auto prefix : kLicenseFileNames) {
    // compare clamps the range to the name's length, so a name shorter than the prefix is unequal
    // rather than out of range.
    if (lower.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

Error PackageCollector::Init(artifacts::Artifact& artifact) {
  art_ = &artifact;
  auto cfg = artifact.GetConfig();
  ASSIGN_OR_RETURN(auto classifier, license::NewLicenseClassifier(cfg.get(), artifact));
  licenseClassifier_ = std::move(classifier);
  return art_->SubscribeTopic(
      kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths, const PropertyList& props) {
        CollectFindings(scanner, paths, props);
      });
}

Result<GoModPackage> PackageCollector::parseGoModPackage(const std::string& path) {
  std::size_t at = path.find('@');
  if (at == std::string::npos) return Errorf("couldn't find package version in %s", path);
  std::size_t mod = path.find(kModMarker);
  // A marker after the "@" would leave no module path to read.
  if (mod == std::string::npos || mod + kModMarker.size() > at) return Errorf("couldn't find mod prefix in %s", path);
  std::size_t start = mod + kModMarker.size();
  GoModPackage pkg;
  // The cache writes an upper-case letter as "!" and its lower-case form, so
  // "corp/!acme!tools/cli" becomes "corp/AcmeTools/cli".
  pkg.ModulePath = gopurlhelper::UnescapeModulePath(std::string_view(path).substr(start, at - start));
  pkg.Version = path.substr(at + 1);
  if (collectLicenses(*art_)) pkg.Licenses = getLicenseInformation(path);
  return pkg;
}

std::vector<std::string> PackageCollector::getLicenseInformation(const std::string& moduleDir) {
  auto entries = art_->ReadDir(moduleDir);
  if (!entries.ok()) {
    logger::Debug("failed to get license file: ", entries.error());
    return {};
  }
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (!IsRegular(e.Type) || !IsLicenseFile(e.Name)) continue;
    // Names are added file by file in listing order and repeats stay: two MIT files give "MIT"
    // twice.
    for (auto& n : licenseClassifier_->Classify(strutils::Join(moduleDir, e.Name))) names.push_back(std::move(n));
  }
  return names;
}

void PackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                       const PropertyList& props) {
  // art_ is null until Init has run, and both the licence switch and the push below dereference
  // it.
  if (!art_) return;
  Environment env{scannerName, collectorName_, props, art_};
  for (const auto& path : paths) {
    auto parsed = parseGoModPackage(path);
    if (!parsed.ok()) {
      logger::Warn(parsed.error());
      continue;
    }
    Package pkg;
    pkg.Name = parsed->ModulePath;
    pkg.Version = parsed->Version;
    pkg.Licenses = parsed->Licenses;
    auto finding = BuildFinding(pkg, path, env);
    // The finding keeps an unresolved pseudo-version; its package URL does not.
    finding->SetPURL(gopurlhelper::CreateGoPackagePurl(parsed->ModulePath, parsed->Version));
    art_->PushPackageFinding({finding});
  }
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return std::make_shared<PackageCollector>(kCollectorName); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::gomodcacheCollector

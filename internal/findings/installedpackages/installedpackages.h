#pragma once
// The one implementation of PackageFinding.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/findings/findings.h"

namespace kestrix::findings::installedpackages {

class InstalledPackage : public PackageFinding {
 public:
  // Prefer findingFactory::NewPackageFinding.
  InstalledPackage(const std::string& name, const ComponentType& componentType);
  ~InstalledPackage() override;
  InstalledPackage(const InstalledPackage&) = delete;
  InstalledPackage& operator=(const InstalledPackage&) = delete;

  void AppendArtifact(const std::vector<std::string>& paths) override;
  void AppendComponentProperty(const std::vector<Property>& props) override;
  void AppendHash(const std::vector<sbomclient::Hash>& hashes) override;
  void AppendLicense(const std::vector<std::string>& licenses) override;
  void AppendNestedPackage(const std::vector<PackageFindingPtr>& pkgs) override;
  void AppendSourceAnalyzerProperties(const std::string& scanner, const std::string& collector) override;
  void AppendSourcePathProperty(const std::string& path) override;
  void AppendSourceProperties(const std::string& scanner, const std::string& collector, const std::string& path,
                              bool pathFirst) override;
  Component EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const override;
  void EncodeToCycloneDXComponentInto(Component& c, BOMRefCounter& counter, const config::Config& cfg) const override;
  std::size_t BOMRefsTaken() const override { return 1 + GetNestedPackages().size(); }
  const std::vector<std::string>& GetArtifacts() const override;
  const std::string& GetBomRef() const override;
  const ComponentType& GetComponentType() const override { return *componentType; }
  const std::vector<sbomclient::Hash>& GetHashes() const override;
  license::License GetLicenses() const override;
  const std::vector<std::string>& GetLicenseTexts() const override;
  const std::string& GetName() const override { return name; }
  const std::vector<PackageFindingPtr>& GetNestedPackages() const override;
  const packageurl::PackageURLPtr& GetPURL() const override;
  const std::vector<Property>& GetProperties() const override;
  bool WithPropertyValue(const std::string& name, const std::function<void(std::string_view)>& fn) const override;
  std::string GetPropertyValue(const std::string& propName) const override;
  const ComponentScope& GetScope() const override { return *scope; }
  const std::string& GetVersion() const override { return version; }
  void NormalizePath(const PathNormalizer& fn) override;
  void ReplaceProperties(std::vector<Property> newProps) override;
  void SetComponentType(const ComponentType& t) override;
  void SetName(const std::string& n) override;
  void SetPURL(packageurl::PackageURLPtr p) override;
  void SetScope(const ComponentScope& s) override;
  void SetVersion(const std::string& v) override;

  // The file's shared source list when the finding holds no property of its
  // own, else null; held meanwhile by *keep. The list never changes.
  const std::vector<Property>* OnlySharedProperties(std::shared_ptr<const std::vector<Property>>* keep) const;

  // Calls fn(property) for each property in order, as GetProperties lists them.
  template <class F>
  void VisitProperties(F&& fn) const {
    std::unique_lock<std::mutex> lock;
    bool shared = hasShared_.load(std::memory_order_acquire);
    if (shared) {
      lock = std::unique_lock<std::mutex>(expandMutex());
      shared = hasShared_.load(std::memory_order_relaxed);
    }
    const std::size_t at = shared ? sharedAt_ : props.size();
    for (std::size_t i = 0; i < at; ++i) fn(props[i]);
    if (shared) {
      for (const auto& p : *shared_) fn(p);
      for (std::size_t i = at; i < props.size(); ++i) fn(props[i]);
    }
  }

 private:
  using SharedProperties = std::shared_ptr<const std::vector<Property>>;
  // The source properties (scanner, collector, source path) are the same for
  // every finding of one file: they are kept once, shared, and copied into
  // props only when the whole list is asked for; until then they stand at
  // props[sharedAt_].
  bool shareable() const;
  void expand() const;
  // One of a few locks, picked by the record's address: threads that read
  // different findings at once seldom share one.
  std::mutex& expandMutex() const;

  // What most findings never get, kept apart to keep the record small.
  struct Extras {
    std::vector<sbomclient::Hash> hashes;
    std::vector<std::string> artifactsForDeDup;
    std::vector<PackageFindingPtr> nestedPackageComponents;
    std::vector<std::string> licenses;
  };
  Extras& extras();

  // Made on first use, by whichever thread asks first: most findings are
  // never asked for it, and a pointer keeps the record small.
  mutable std::atomic<const std::string*> bomRef_{nullptr};
  // Type and scope take few distinct values: each text is kept once.
  const ComponentType* componentType;
  const ComponentScope* scope;
  std::string name;
  std::string version;
  packageurl::PackageURLPtr purl;
  mutable std::vector<Property> props;
  mutable SharedProperties shared_;
  mutable std::atomic<bool> hasShared_{false};
  std::uint32_t sharedAt_ = 0;
  std::unique_ptr<Extras> extras_;
};

}  // namespace kestrix::findings::installedpackages

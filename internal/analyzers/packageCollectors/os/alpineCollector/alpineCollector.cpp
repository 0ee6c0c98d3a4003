#include "internal/analyzers/packageCollectors/os/alpineCollector/alpineCollector.h"

#include "internal/analyzers/packageCollectors/os/findinggenerator.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {

PackageCollector::PackageCollector(std::string collectorType) : collectorType(std::move(collectorType)) {}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return std::make_shared<PackageCollector>("alpine-apk"); }

Error PackageCollector::Init(artifacts::Artifact& a) {
  art = &a;
  return art->SubscribeTopic(
      kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths, const PropertyList& props) {
        CollectFindings(scanner, paths, props);
      });
}

void PackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                       const PropertyList& props) {
  if (!art) return;
  for (const auto& path : paths) {
    auto text = art->ReadFile(path);
    if (!text.ok()) {
      // The scanner announces one database; without it there is nothing more to do.
      if (text.error().Is(ErrNotExist())) {
        logger::Debug(text.error());
      } else {
        logger::Warnf("failed to read apk database %s: %v", path, text.error());
      }
      return;
    }
    auto db = getAPKPackages(*text, path);
    if (!db.ok()) {
      logger::Warnf("failed to read apk database %s: %v", path, db.error());
      return;
    }
    auto grouped = buildSourcePackageList(db->packages);
    std::string kernelVersion = art->GetKernelVersion();
    auto running = FindRunningKernelPackages(db->owned, kernelVersion);
    auto cfg = art->GetConfig();
    auto gen = NewFindingGeneratorBuilder()
                   .WithProps(props)
                   .WithArtifactMap(std::move(db->owned))
                   .WithRunningKernelPackages(std::move(running))
                   .WithScannerName(scannerName)
                   .WithCollectorName(collectorType)
                   .WithSourcePath(path)
                   .WithDistro(art->GetOSCodeName())
                   .WithSystemInfo(*art)
                   .WithKernelVersion(kernelVersion)
                   .WithResourceType(cfg ? cfg->ResourceType : 0)
                   .WithOSType(art->GetPlatform())
                   .Build();
    for (const auto& pkg : grouped) {
      if (!IsValidPackage(pkg.GetName(), pkg.GetVersion())) continue;
      art->PushPackageFinding({gen.CreateNewPackageFinding(pkg)});
    }
  }
}

}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector

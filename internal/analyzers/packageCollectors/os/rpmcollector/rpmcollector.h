#pragma once
// The "rhel-rpm" collector: packages of an rpm-based target from its rpm
// databases (SQLite, NDB or Berkeley DB hash, read from a staged copy), or on
// Halvane from its container-host application inventories; subscription
// properties on Red Hat Enterprise Linux and live-patch properties on
// Pelnor Linux hosts.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/frame.h"
#include "internal/analyzers/packageCollectors/os/rpmcollector/livepatching.h"
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmpackage.h"
#include "internal/rpmdb/packageinfo.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {

inline constexpr const char* kTopic = "found-rhel-rpm-db";
inline constexpr std::chrono::seconds kListPackageTimeout{300};

// The subscription probe as this collector uses it.
class rhelStatusRetrieverInterface {
 public:
  virtual ~rhelStatusRetrieverInterface() = default;
  virtual Result<std::string> GetEUSRepoInfo() = 0;
  virtual Result<std::string> GetLockedVersion() = 0;
};

// Property names.
extern const std::string kSubscriptionEnabledProperty;
extern const std::string kSubscriptionNameProperty;
extern const std::string kSubscriptionLockedVersionProperty;
extern const std::string kLivePatchingEnabledProperty;
extern const std::string kLivePatchedCVEsProperty;

// One entry of a container-host application inventory.
struct halvaneInventoryEntry {
  std::string Name;
  std::string Epoch;
  std::string Version;
  std::string Release;
  std::string Architecture;
};
// Keys are matched without regard to case.
Result<std::vector<halvaneInventoryEntry>> parseHalvaneInventory(const std::string& text);
bool isHalvaneInventoryPath(const std::string& path);

class PackageCollector : public Collector {
 public:
  using DetectorChooser = std::function<const LiveKernelPatchingDetector&(const std::string& ns)>;

  PackageCollector(std::string collectorType, std::chrono::milliseconds listPackageTimeout);

  // Test seams: the live-patch detector per namespace, and the listing time limit.
  void setDetectorChooser(DetectorChooser c) { chooseDetector = std::move(c); }
  void setListPackageTimeout(std::chrono::milliseconds t) { listPackageTimeout = t; }

  Result<std::vector<rpmdb::PackageInfo>> getRpmPackages(const std::string& path);

 protected:
  // Makes the subscription probe over the target.
  bool Prepare(artifacts::Artifact& a) override;
  // The subscription properties, and the namespace and live-patch
  // detector of the event's databases.
  void BeginEvent(const Event& ev) override;
  // The packages of the database or container-host inventory at path.
  Result<Findings> Parse(const Event& ev, const std::string& path) override;

 private:
  void addRHELSubscriptionMetadata();
  void processLivePatching(const LiveKernelPatchingDetector& d, const ArtifactMap& installed);
  Findings collectHalvaneFindings(const Event& ev, const std::string& path);

  artifacts::Artifact* art = nullptr;
  std::chrono::milliseconds listPackageTimeout;
  std::shared_ptr<rhelStatusRetrieverInterface> rhelStatusRetriever;
  DetectorChooser chooseDetector;
  // Set by BeginEvent for the event's paths.
  std::string ns;
  const LiveKernelPatchingDetector* detector = nullptr;
  bool localhost = false;
};

// Owned files of each header under name "@" version "-" release.
ArtifactMap buildArtifactsMap(const std::vector<rpmdb::PackageInfo>& headers);

// "rhel-rpm" with the 300-second listing limit.
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector

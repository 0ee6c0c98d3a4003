#pragma once
// The store side of an artifact, kept apart from the interface so that
// collectors do not depend on the encoder. The state and plumbing that every
// artifact kind shares: the run's
// configuration, the walked paths, the three finding lists, the two property
// lists, the event bus and the system facts. A kind adds its lifecycle steps
// and its file access.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/artifacts/runscoped.h"
#include "internal/artifacts/eventbus.h"
#include "internal/postprocess/order.h"
#include "internal/properties/property.h"
#include "internal/sbomencoder/sbomencoder.h"

namespace kestrix::analyzers {
class AnalyzerRegistry;
}

namespace kestrix::artifacts::base {

class BaseArtifact : public Artifact, public RunScoped {
 public:
  // The system facts; without a SystemInfo every fact is the empty text.
  std::string GetCPUArch() const override { return SystemInfo ? SystemInfo->GetCPUArch() : ""; }
  std::string GetHostname() const override { return SystemInfo ? SystemInfo->GetHostname() : ""; }
  std::string GetKernelName() const override { return SystemInfo ? SystemInfo->GetKernelName() : ""; }
  std::string GetKernelVersion() const override { return SystemInfo ? SystemInfo->GetKernelVersion() : ""; }
  std::string GetOSCodeName() const override { return SystemInfo ? SystemInfo->GetOSCodeName() : ""; }
  std::string GetOSID() const override { return SystemInfo ? SystemInfo->GetOSID() : ""; }
  std::string GetOSName() const override { return SystemInfo ? SystemInfo->GetOSName() : ""; }
  std::string GetOSVersion() const override { return SystemInfo ? SystemInfo->GetOSVersion() : ""; }
  std::string GetPlatform() const override { return SystemInfo ? SystemInfo->GetPlatform() : ""; }

  // No lock: appended by lifecycle steps and by collectors, which run under the bus's lock.
  void AppendArtifactProperties(const properties::Property& p) override { props.push_back(p); }
  void AppendOSProperty(const properties::Property& p) override { osProperties.push_back(p); }
  std::shared_ptr<const config::Config> GetConfig() const override;
  std::vector<EnvVars> GetEnvVars() const override { return {}; }
  const FileList& GetFileList() const override;
  void PublishEvent(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
                    const PropertyList& props) override;
  void PushCertificateFinding(const std::vector<CertificateFindingPtr>& findings) override;
  void PushDockerFinding(const std::vector<DockerFindingPtr>& findings) override;
  void PushPackageFinding(const std::vector<PackageFindingPtr>& findings) override;
  void PushPackageFinding(std::vector<PackageFindingPtr>&& findings) override;
  Error SubscribeTopic(const std::string& topic, EventHandler handler) override;

  // The package findings, read under the lock.
  std::vector<PackageFindingPtr> GetPackageFindings() const;

 protected:
  BaseArtifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus,
               std::shared_ptr<systeminfo::SystemInfo> systemInfo);

  void setConfig(std::shared_ptr<config::Config> cfg);
  void setFileList(FileList files);
  void setPackageFindings(std::vector<PackageFindingPtr> list);
  // The package findings put in their fixed order (rank first, when given)
  // and de-duplicated with two fresh tables. The list is taken out of the
  // store (left empty until the caller sets the result).
  std::vector<PackageFindingPtr> deduplicatedPackageFindings(const postprocess::FindingRank& rank = {});
  // What the encoder is handed: every package finding, then every merged
  // Dockerfile finding, then every certificate finding (the last two in
  // their fixed order). The package findings
  // are handed over as they stand, not copied: the store holds none after
  // this, and they live as long as the artifact or the document.
  sbomencoder::FindingListPtr findingsToEncode();
  // Stores kept as the package findings and rewrites the paths of every finding.
  void storeNormalizedFindings(std::vector<PackageFindingPtr> kept, const std::function<std::string(const std::string&)>& normalize);
  // The encoder of a kind with an operating-system component, made from the
  // configuration, the system facts ("unknown" ones when not identified) and
  // both property lists, run over findingsToEncode.
  using OSEncoderMaker = std::function<Result<std::unique_ptr<sbomencoder::SBOMEncoder>>(
      std::shared_ptr<const config::Config>, const systeminfo::SystemInfo&, std::vector<properties::Property>,
      std::vector<properties::Property>)>;
  Result<std::unique_ptr<std::istream>> encodeWithOSComponent(const OSEncoderMaker& make);

  mutable std::mutex mutex;
  std::shared_ptr<config::Config> config;
  FileList fileList;
  std::vector<PackageFindingPtr> packageFindings;
  // Handed to documents; kept so that they go only with the artifact.
  std::vector<std::shared_ptr<const std::vector<PackageFindingPtr>>> encodedPackageFindings;
  std::vector<DockerFindingPtr> dockerFindings;
  std::vector<CertificateFindingPtr> certificateFindings;
  std::vector<properties::Property> props;
  std::vector<properties::Property> osProperties;
  std::shared_ptr<analyzers::AnalyzerRegistry> analyzers;
  std::shared_ptr<EventBus> eventBus;
  std::shared_ptr<systeminfo::SystemInfo> SystemInfo;
};

// The file access of the kinds whose paths are host paths: Open follows a
// final link, Stat does not, ReadFile obeys the read cap.
class HostArtifact : public BaseArtifact {
 public:
  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;

 protected:
  using BaseArtifact::BaseArtifact;
};

}  // namespace kestrix::artifacts::base

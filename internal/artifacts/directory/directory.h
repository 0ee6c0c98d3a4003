#pragma once
// The artifact of the directory and archive subcommands: a tree on the host,
// or an archive unpacked into the temporary directory and walked.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/eventbus.h"
#include "internal/properties/property.h"

namespace kestrix::artifacts::directory {

class ArtifactDirectory : public Artifact, public RootScoped {
 public:
  ArtifactDirectory(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus,
                    std::shared_ptr<systeminfo::SystemInfo> systemInfo);

  Error Analyze() override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override;
  Error Init(std::shared_ptr<config::Config> cfg) override;
  Error PostProcess() override;
  Error PreProcess() override;

  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;

  std::string GetCPUArch() const override { return SystemInfo->GetCPUArch(); }
  std::string GetHostname() const override { return SystemInfo->GetHostname(); }
  std::string GetKernelName() const override { return SystemInfo->GetKernelName(); }
  std::string GetKernelVersion() const override { return SystemInfo->GetKernelVersion(); }
  std::string GetOSCodeName() const override { return SystemInfo->GetOSCodeName(); }
  std::string GetOSID() const override { return SystemInfo->GetOSID(); }
  std::string GetOSName() const override { return SystemInfo->GetOSName(); }
  std::string GetOSVersion() const override { return SystemInfo->GetOSVersion(); }
  std::string GetPlatform() const override { return SystemInfo->GetPlatform(); }

  void AppendArtifactProperties(const properties::Property& p) override { props.push_back(p); }
  void AppendOSProperty(const properties::Property& p) override { osProperties.push_back(p); }
  std::shared_ptr<const config::Config> GetConfig() const override;
  std::vector<EnvVars> GetEnvVars() const override { return {}; }
  std::vector<std::string> GetFileList() const override;
  void PublishEvent(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
                    const PropertyList& props) override;
  void PushCertificateFinding(const std::vector<CertificateFindingPtr>& findings) override;
  void PushDockerFinding(const std::vector<DockerFindingPtr>& findings) override;
  void PushPackageFinding(const std::vector<PackageFindingPtr>& findings) override;
  Error SubscribeTopic(const std::string& topic, EventHandler handler) override;

  std::vector<std::string> ScanRoots() const override;

  // The package findings, read under the lock.
  std::vector<PackageFindingPtr> GetPackageFindings() const;

 private:
  Error processArchive(const std::string& path);

  mutable std::mutex mutex;
  std::vector<properties::Property> props;
  std::vector<properties::Property> osProperties;
  std::shared_ptr<config::Config> config;
  std::vector<PackageFindingPtr> packageFindings;
  std::vector<std::string> fileList;
  std::vector<std::string> toCleanup;
  std::string archiveSha256;
  std::string unpackedDir;
  std::string mimeStr;
  std::string artifactSize;
  std::vector<DockerFindingPtr> dockerFindings;
  std::vector<CertificateFindingPtr> certificateFindings;
  std::shared_ptr<analyzers::AnalyzerRegistry> analyzers;
  std::shared_ptr<EventBus> eventBus;
  std::shared_ptr<systeminfo::SystemInfo> SystemInfo;
};

// Default file-scanner groups of directories and archives.
const std::vector<std::string>& DefaultScannerGroups();

// Points each top-level finding's source path inside unpackedDir back into
// the archive at archivePath.
void rewriteArchiveSourcePaths(const std::vector<PackageFindingPtr>& findings, const std::string& archivePath,
                               const std::string& unpackedDir);

}  // namespace kestrix::artifacts::directory

#pragma once
// The artifact of the volume subcommand: a mounted disk or any root tree,
// scanned as the root of the target's own file system. Target paths begin
// with "/" and never reach outside the mount point.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/eventbus.h"
#include "internal/common/result.h"
#include "internal/properties/property.h"
#include "internal/strutils/filepath.h"

namespace kestrix::artifacts::volume {

// The cause of every refused path: "path resolves outside the artifact".
const Error& ErrPathResolvesOutsideArtifact();

class Artifact : public artifacts::Artifact {
 public:
  Artifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus);

  Error Analyze() override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override {}
  Error Init(std::shared_ptr<config::Config> cfg) override;
  Error PostProcess() override;
  Error PreProcess() override;

  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;

  // Before Init every fact is the empty text.
  std::string GetCPUArch() const override { return SystemInfo ? SystemInfo->GetCPUArch() : ""; }
  std::string GetHostname() const override { return SystemInfo ? SystemInfo->GetHostname() : ""; }
  std::string GetKernelName() const override { return SystemInfo ? SystemInfo->GetKernelName() : ""; }
  std::string GetKernelVersion() const override { return SystemInfo ? SystemInfo->GetKernelVersion() : ""; }
  std::string GetOSCodeName() const override { return SystemInfo ? SystemInfo->GetOSCodeName() : ""; }
  std::string GetOSID() const override { return SystemInfo ? SystemInfo->GetOSID() : ""; }
  std::string GetOSName() const override { return SystemInfo ? SystemInfo->GetOSName() : ""; }
  std::string GetOSVersion() const override { return SystemInfo ? SystemInfo->GetOSVersion() : ""; }
  std::string GetPlatform() const override { return SystemInfo ? SystemInfo->GetPlatform() : ""; }

  void AppendArtifactProperties(const properties::Property& p) override { props.push_back(p); }
  void AppendOSProperty(const properties::Property& p) override { osProperties.push_back(p); }
  std::shared_ptr<const config::Config> GetConfig() const override;
  std::vector<EnvVars> GetEnvVars() const override { return envVars; }
  std::vector<std::string> GetFileList() const override { return fileList; }
  void PublishEvent(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
                    const PropertyList& props) override;
  void PushCertificateFinding(const std::vector<CertificateFindingPtr>& findings) override;
  void PushDockerFinding(const std::vector<DockerFindingPtr>& findings) override;
  void PushPackageFinding(const std::vector<PackageFindingPtr>& findings) override;
  Error SubscribeTopic(const std::string& topic, EventHandler handler) override;

  // The package findings, read under the lock.
  std::vector<PackageFindingPtr> GetPackageFindings() const;

  // Target path -> host path below the mount point; refused when the path
  // climbs above it.
  strutils::PathCheck toFullPath(const std::string& targetPath) const;
  // Host path below the mount point -> target path ("/" for the mount point).
  std::string toVolumePath(const std::string& hostPath) const;

 private:
  Error walkArtifact();
  std::string root() const;
  // A host path from toFullPath, relative to the mount point.
  std::string relInRoot(const std::string& fullPath) const;

  std::vector<std::string> fileList;
  std::shared_ptr<config::Config> config;
  std::shared_ptr<systeminfo::SystemInfo> SystemInfo;
  std::vector<EnvVars> envVars;
  std::vector<PackageFindingPtr> packageFindings;
  std::vector<DockerFindingPtr> dockerFindings;
  std::vector<CertificateFindingPtr> certificateFindings;
  mutable std::mutex mutex;
  std::vector<properties::Property> props;
  std::vector<properties::Property> osProperties;
  std::shared_ptr<analyzers::AnalyzerRegistry> analyzers;
  std::shared_ptr<EventBus> eventBus;
};

// The artifact the factory makes for resource type 5.
std::shared_ptr<Artifact> NewArtifactVolume(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                            std::shared_ptr<EventBus> eventBus);

// Default scanner groups of volumes.
const std::vector<std::string>& DefaultScannerGroups();

// A default exclusion written for Windows ("C:\pagefile.sys") as a target
// path ("/pagefile.sys").
std::string normalizePathForVolume(const std::string& path);

}  // namespace kestrix::artifacts::volume

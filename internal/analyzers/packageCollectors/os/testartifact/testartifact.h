#pragma once
// A stand-in target for testing one scanner or collector alone: target paths
// map into a fixture folder on the host, events go through a real
// single-lock bus, and everything pushed or published is recorded.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/artifacts/runscoped.h"
#include "internal/artifacts/eventbus.h"
#include "internal/properties/property.h"
#include "internal/testutil/logcapture.h"
#include "pkg/logiface/logiface.h"

namespace kestrix::analyzers::packageCollectors::os::testartifact {

struct PublishedEvent {
  std::string Topic;
  std::string ScannerName;
  std::vector<std::string> Paths;
  artifacts::PropertyList Props;
};

class TestArtifact : public artifacts::Artifact, public artifacts::RunScoped {
 public:
  // root is the host folder that stands for the target's "/"; with an empty
  // root every file access fails as "does not exist".
  explicit TestArtifact(std::string root = "");

  // Set-up.
  systeminfo::DefaultSystemInfo& Info() { return *info_; }
  config::Config& Config() { return *config_; }
  void SetFileList(std::vector<std::string> paths);
  // The file list becomes every entry below root (directories included), sorted.
  void WalkRoot();
  // The host path of a target path (the target path is cleaned first, so it
  // cannot leave root).
  std::string HostPath(const std::string& targetPath) const;

  // Records.
  std::vector<artifacts::PackageFindingPtr> PackageFindings() const;
  std::vector<artifacts::CertificateFindingPtr> CertificateFindings() const;
  std::vector<artifacts::DockerFindingPtr> DockerFindings() const;
  std::vector<properties::Property> OSProperties() const;
  std::vector<properties::Property> ArtifactProperties() const;
  std::vector<PublishedEvent> Events() const;
  artifacts::EventBus& Bus() { return *bus_; }

  // Lifecycle: nothing to do.
  Error Analyze(const Context&) override { return {}; }
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override {}
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context&) override { return {}; }
  Error PreProcess(const Context&) override { return {}; }

  // File view.
  Result<std::unique_ptr<artifacts::File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;

  // Facts.
  std::string GetCPUArch() const override { return info_->GetCPUArch(); }
  std::string GetHostname() const override { return info_->GetHostname(); }
  std::string GetKernelName() const override { return info_->GetKernelName(); }
  std::string GetKernelVersion() const override { return info_->GetKernelVersion(); }
  std::string GetOSCodeName() const override { return info_->GetOSCodeName(); }
  std::string GetOSID() const override { return info_->GetOSID(); }
  std::string GetOSName() const override { return info_->GetOSName(); }
  std::string GetOSVersion() const override { return info_->GetOSVersion(); }
  std::string GetPlatform() const override { return info_->GetPlatform(); }

  void AppendArtifactProperties(const properties::Property& p) override;
  void AppendOSProperty(const properties::Property& p) override;
  std::shared_ptr<const config::Config> GetConfig() const override { return config_; }
  std::vector<artifacts::EnvVars> GetEnvVars() const override { return {}; }
  const artifacts::FileList& GetFileList() const override;
  void PublishEvent(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
                    const artifacts::PropertyList& props) override;
  void PushCertificateFinding(const std::vector<artifacts::CertificateFindingPtr>& findings) override;
  void PushDockerFinding(const std::vector<artifacts::DockerFindingPtr>& findings) override;
  void PushPackageFinding(const std::vector<artifacts::PackageFindingPtr>& findings) override;
  Error SubscribeTopic(const std::string& topic, artifacts::EventHandler handler) override;

 private:
  std::string root_;
  std::shared_ptr<systeminfo::DefaultSystemInfo> info_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<artifacts::EventBus> bus_;
  mutable std::mutex mu_;
  artifacts::FileList fileList_;
  std::vector<artifacts::PackageFindingPtr> packages_;
  std::vector<artifacts::CertificateFindingPtr> certificates_;
  std::vector<artifacts::DockerFindingPtr> dockers_;
  std::vector<properties::Property> osProps_;
  std::vector<properties::Property> artifactProps_;
  std::vector<PublishedEvent> events_;
};

std::shared_ptr<TestArtifact> NewTestArtifact(std::string root = "");

// The tests' one log capture, under the names these tests use.
using LogRecord = testutil::LogRecord;
using CapturingLogger = testutil::LogCapture;
using ScopedCapture = testutil::ScopedLogCapture;

// A fresh empty folder under the temporary directory, removed with its content.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  const std::string& Root() const { return root_; }
  // Writes content at the target path (parents created); gives the host path.
  std::string Write(const std::string& targetPath, const std::string& content, unsigned mode = 0644) const;
  std::string MkDir(const std::string& targetPath) const;

 private:
  std::string root_;
};

}  // namespace kestrix::analyzers::packageCollectors::os::testartifact

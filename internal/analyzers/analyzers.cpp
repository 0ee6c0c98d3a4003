#include "internal/analyzers/analyzers.h"

#include <mutex>

#include <exception>
#include <thread>

#include "internal/logger/logger.h"

namespace kestrix::analyzers {

namespace {

// The view a scanner gets of an artifact that keeps per-scanner file lists:
// only GetFileList differs.
class scopedArtifact : public artifacts::Artifact {
 public:
  scopedArtifact(artifacts::Artifact* art, const scopedFileListProvider* provider, std::string scannerName)
      : Artifact_(art), provider_(provider), scannerName_(std::move(scannerName)) {}

  // The provider's list is ready only once the artifact has been walked, so
  // it is taken at the first read.
  const std::vector<std::string>& GetFileList() const override {
    std::call_once(listOnce_, [this] { list_ = provider_->GetScannerFileList(scannerName_); });
    return list_;
  }

  Error Analyze() override { return Artifact_->Analyze(); }
  Result<std::unique_ptr<std::istream>> EncodeFindings() override { return Artifact_->EncodeFindings(); }
  void Exit() override { Artifact_->Exit(); }
  Error Init(std::shared_ptr<config::Config> cfg) override { return Artifact_->Init(std::move(cfg)); }
  Error PostProcess() override { return Artifact_->PostProcess(); }
  Error PreProcess() override { return Artifact_->PreProcess(); }
  Result<std::unique_ptr<artifacts::File>> Open(const std::string& p) override { return Artifact_->Open(p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override { return Artifact_->ReadDir(p); }
  Result<std::string> ReadFile(const std::string& p) override { return Artifact_->ReadFile(p); }
  Result<FileInfo> Stat(const std::string& p) override { return Artifact_->Stat(p); }
  std::string GetCPUArch() const override { return Artifact_->GetCPUArch(); }
  std::string GetHostname() const override { return Artifact_->GetHostname(); }
  std::string GetKernelName() const override { return Artifact_->GetKernelName(); }
  std::string GetKernelVersion() const override { return Artifact_->GetKernelVersion(); }
  std::string GetOSCodeName() const override { return Artifact_->GetOSCodeName(); }
  std::string GetOSID() const override { return Artifact_->GetOSID(); }
  std::string GetOSName() const override { return Artifact_->GetOSName(); }
  std::string GetOSVersion() const override { return Artifact_->GetOSVersion(); }
  std::string GetPlatform() const override { return Artifact_->GetPlatform(); }
  void AppendArtifactProperties(const properties::Property& p) override { Artifact_->AppendArtifactProperties(p); }
  void AppendOSProperty(const properties::Property& p) override { Artifact_->AppendOSProperty(p); }
  std::shared_ptr<const config::Config> GetConfig() const override { return Artifact_->GetConfig(); }
  std::vector<artifacts::EnvVars> GetEnvVars() const override { return Artifact_->GetEnvVars(); }
  void PublishEvent(const std::string& topic, const std::string& scannerName, const std::vector<std::string>& paths,
                    const PropertyList& props) override {
    Artifact_->PublishEvent(topic, scannerName, paths, props);
  }
  void PushCertificateFinding(const std::vector<artifacts::CertificateFindingPtr>& f) override {
    Artifact_->PushCertificateFinding(f);
  }
  void PushDockerFinding(const std::vector<artifacts::DockerFindingPtr>& f) override { Artifact_->PushDockerFinding(f); }
  void PushPackageFinding(const std::vector<artifacts::PackageFindingPtr>& f) override {
    Artifact_->PushPackageFinding(f);
  }
  Error SubscribeTopic(const std::string& topic, artifacts::EventHandler h) override {
    return Artifact_->SubscribeTopic(topic, std::move(h));
  }

 private:
  artifacts::Artifact* Artifact_;
  const scopedFileListProvider* provider_;
  mutable std::once_flag listOnce_;
  mutable std::vector<std::string> list_;
  std::string scannerName_;
};

// A handle that does not own the artifact (see ArtifactPtr).
ArtifactPtr Unowned(artifacts::Artifact& a) { return ArtifactPtr(ArtifactPtr(), &a); }

void RunScanner(const FileScannerPtr& scanner, const PropertyList& props) {
  try {
    scanner->ScanFiles(props);
  } catch (const std::exception& e) {
    logger::Warnf("file scanner %q stopped on an unexpected error: %s", scanner->GetFileScannerName(), e.what());
  } catch (...) {
    logger::Warnf("file scanner %q stopped on an unexpected error", scanner->GetFileScannerName());
  }
}

}  // namespace

Error InitAnalyzers(artifacts::Artifact& artifact, const AnalyzerRegistry& registry) {
  const auto* provider = dynamic_cast<const scopedFileListProvider*>(&artifact);
  for (const auto& scanner : registry.GetFileScanners()) {
    std::string name = scanner->GetFileScannerName();
    ArtifactPtr view = provider ? std::make_shared<scopedArtifact>(&artifact, provider, name) : Unowned(artifact);
    if (Error err = scanner->Init(view)) return err;
  }
  for (const auto& c : registry.GetPackageCollectors()) {
    if (Error err = c->Init(Unowned(artifact))) return err;
  }
  for (const auto& c : registry.GetVulnerabilityCollectors()) {
    if (Error err = c->Init(Unowned(artifact))) return err;
  }
  return {};
}

void Analyze(const std::vector<FileScannerPtr>& scanners, const PropertyList& props) {
  std::vector<std::thread> tasks;
  tasks.reserve(scanners.size());
  for (const auto& s : scanners) {
    try {
      tasks.emplace_back([s, &props] { RunScanner(s, props); });
    } catch (const std::system_error&) {
      RunScanner(s, props);  // no task to be had: scan in this one
    }
  }
  for (auto& t : tasks) t.join();
}

}  // namespace kestrix::analyzers

#pragma once
// The artifact of the binary subcommand: one executable on the host.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/base/baseartifact.h"

namespace kestrix::artifacts::binary {

class BinaryArtifact : public base::HostArtifact, public RootScoped {
 public:
  BinaryArtifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus,
                 std::shared_ptr<systeminfo::SystemInfo> systemInfo);

  Error Analyze(const Context& ctx) override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override;
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context& ctx) override;
  Error PreProcess(const Context& ctx) override;

  // Executables carry no certificate or Dockerfile findings: these are dropped.
  void PushCertificateFinding(const std::vector<CertificateFindingPtr>&) override {}
  void PushDockerFinding(const std::vector<DockerFindingPtr>&) override {}

  std::vector<std::string> ScanRoots() const override;

  std::string GetArtifactName() const;

 private:
  Error walkArtifact(const std::string& path);

  std::string artName;
};

// Whether a Go or Rust executable collector read anything from the file.
bool hasBuildInformation(const std::vector<PackageFindingPtr>& findings);

// Default file-scanner groups of a single executable.
const std::vector<std::string>& DefaultScannerGroups();

}  // namespace kestrix::artifacts::binary

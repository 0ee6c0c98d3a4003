#pragma once
// The artifact of the directory and archive subcommands: a tree on the host,
// or an archive unpacked into the temporary directory and walked.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/base/baseartifact.h"

namespace kestrix::artifacts::directory {

class ArtifactDirectory : public base::HostArtifact, public RootScoped {
 public:
  ArtifactDirectory(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus,
                    std::shared_ptr<systeminfo::SystemInfo> systemInfo);

  Error Analyze(const Context& ctx) override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override;
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context& ctx) override;
  Error PreProcess(const Context& ctx) override;

  // A symbolic link below the target is resolved inside it (as the tree's
  // own system sees it), never outside it.
  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;

  std::vector<std::string> ScanRoots() const override;

 private:
  Error processArchive(const Context& ctx, const std::string& path);

  std::vector<std::string> toCleanup;
  std::string archiveSha256;
  std::string unpackedDir;
  std::string mimeStr;
  std::string artifactSize;
};

// Default file-scanner groups of directories and archives.
const std::vector<std::string>& DefaultScannerGroups();

// Points each top-level finding's source path inside unpackedDir back into
// the archive at archivePath.
void rewriteArchiveSourcePaths(const std::vector<PackageFindingPtr>& findings, const std::string& archivePath,
                               const std::string& unpackedDir);

}  // namespace kestrix::artifacts::directory

#pragma once
// The artifact of the volume subcommand: a mounted disk or any root tree,
// scanned as the root of the target's own file system. Target paths begin
// with "/" and never reach outside the mount point.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/base/baseartifact.h"
#include "internal/common/result.h"
#include "internal/strutils/filepath.h"

namespace kestrix::artifacts::volume {

// The cause of every refused path: "path resolves outside the artifact".
const Error& ErrPathResolvesOutsideArtifact();

class Artifact : public base::BaseArtifact {
 public:
  // The system facts are identified by Init; before it every fact is the empty text.
  Artifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus);

  Error Analyze(const Context& ctx) override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override {}
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context& ctx) override;
  Error PreProcess(const Context& ctx) override;

  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;

  std::vector<EnvVars> GetEnvVars() const override { return envVars; }

  // Target path -> host path below the mount point; refused when the path
  // climbs above it.
  strutils::PathCheck toFullPath(const std::string& targetPath) const;
  // Host path below the mount point -> target path ("/" for the mount point).
  std::string toVolumePath(const std::string& hostPath) const;

 private:
  Error walkArtifact(const Context& ctx);
  std::string root() const;
  // A host path from toFullPath, relative to the mount point.
  std::string relInRoot(const std::string& fullPath) const;

  std::vector<EnvVars> envVars;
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

/*
 * Stubs the Artifact interface so that a test double compiles with just the overrides it needs.
 * Lifecycle steps return an empty Error, which tests as false and so reads as success, while the
 * file calls return an error that names the path. Nothing pushed, appended or published is stored,
 * so no call here changes the result of a later one.
 */
#pragma once
// An artifact that does nothing: every step succeeds, every read fails, every
// fact is "unknown" and pushes are dropped. Test doubles derive from it and
// override only what they exercise.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::artifacts::artifactstest {

class NullArtifact : public Artifact {
 public:
  Error Analyze(const Context&) override { return {}; }
  Result<std::unique_ptr<std::istream>> EncodeFindings() override {
    // The stream exists but is already at its end, so a reader gets zero bytes instead of having
    // to handle a null pointer.
    return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(""));
  }
  void Exit() override {}
  Error Init(const Context&, std::shared_ptr<config::Config>) override { return {}; }
  Error PostProcess(const Context&) override { return {}; }
  Error PreProcess(const Context&) override { return {}; }
  Result<std::unique_ptr<File>> Open(const std::string& p) override { return Error::New("no " + p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override { return Error::New("no " + p); }
  Result<std::string> ReadFile(const std::string& p) override { return Error::New("no " + p); }
  Result<FileInfo> Stat(const std::string& p) override { return Error::New("no " + p); }
  std::string GetCPUArch() const override { return "unknown"; }
  std::string GetHostname() const override { return "unknown"; }
  std::string GetKernelName() const override { return "unknown"; }
  std::string GetKernelVersion() const override { return "unknown"; }
  std::string GetOSCodeName() const override { return "unknown"; }
  std::string GetOSID() const override { return "unknown"; }
  std::string GetOSName() const override { return "unknown"; }
  std::string GetOSVersion() const override { return "unknown"; }
  std::string GetPlatform() const override { return "unknown"; }
  void AppendArtifactProperties(const properties::Property&) override {}
  void AppendOSProperty(const properties::Property&) override {}
  // A double used with code that dereferences the configuration has to override this, since the
  // pointer is null.
  std::shared_ptr<const config::Config> GetConfig() const override { return nullptr; }
  std::vector<EnvVars> GetEnvVars() const override { return {}; }
  const FileList& GetFileList() const override { return noFiles_; }
  void PublishEvent(const std::string&, const std::string&, const std::vector<std::string>&,
                    const PropertyList&) override {}
  void PushCertificateFinding(const std::vector<CertificateFindingPtr>&) override {}
  void PushDockerFinding(const std::vector<DockerFindingPtr>&) override {}
  void PushPackageFinding(const std::vector<PackageFindingPtr>&) override {}
  // Success is reported although the handler is discarded, so a subscriber built on this class
  // gets no events unless the double overrides the method.
  Error SubscribeTopic(const std::string&, EventHandler) override { return {}; }

 private:
  // GetFileList returns a reference, so the empty list must be a member that lives as long as the
  // artifact.
  FileList noFiles_;
};

}  // namespace kestrix::artifacts::artifactstest

#pragma once
// The artifact of the localhost subcommand: the running host. It walks the
// user's scan roots together with the default host paths that scanners name,
// gives every scanner its own file list, records the host's facts and cloud
// instance as properties and, with process collection on, marks the
// packages whose files are running.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/base/baseartifact.h"
#include "internal/artifacts/localhost/metadata/cloud.h"
#include "internal/artifacts/localhost/metadata/hostfacts.h"

namespace kestrix::artifacts::localhost {

using metadata::ProcessInfo;

// One default path of one scanner, in prefix form.
struct prefixEntry {
  std::string prefix;
  std::string scanner;
};

class ArtifactLocalhost : public base::HostArtifact, public analyzers::scopedFileListProvider {
 public:
  using EnvironFunc = std::function<std::vector<std::string>()>;

  ArtifactLocalhost(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus);

  Error Analyze(const Context& ctx) override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override;
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context& ctx) override;
  Error PreProcess(const Context& ctx) override;

  // A symbolic link is not read: no content, no error.
  Result<std::string> ReadFile(const std::string& path) override;

  // The host's environment without the program's own secrets.
  std::vector<EnvVars> GetEnvVars() const override;

  // Walks the roots and every scanner's default paths once and builds the
  // per-scanner lists.
  Error WalkArtifact(const Context& ctx, const std::vector<std::string>& roots, int depth,
                     const std::vector<std::string>& skip);
  const FileList& GetScannerFileList(const std::string& scannerName) const override;
  // Identifies the host; the identification error unchanged.
  Error InitSystemInfo();
  Error SetEnv(const std::string& key, const std::string& value);
  void SetEnvironFunc(EnvironFunc fn);

  // No lock: appended only by the lifecycle steps and by collectors (under the bus's lock).
  const std::vector<properties::Property>& GetArtifactProperties() const { return props; }
  const std::vector<properties::Property>& GetOSProperties() const { return osProperties; }
  const std::vector<ProcessInfo>& ProcessSnapshot() const { return processSnapshot; }
  // Where cloud metadata and host listings come from (tests use fakes).
  void SetCloudEndpoints(metadata::CloudEndpoints e) { cloudEndpoints = std::move(e); }
  void SetHostSources(metadata::HostSources s) { hostSources = std::move(s); }

 private:
  void collectScannerPaths(std::vector<std::string>& walkPaths);
  void buildScannerFileIndex(const std::vector<std::string>& roots);

  std::vector<EnvVars> environmentVars;
  EnvironFunc environFunc;
  std::map<std::string, std::vector<std::string>> scannerPaths;
  FileList sharedFiles;
  // sharedFiles followed by the scanner's own files, repeats dropped; the
  // lists the scanners read, fixed by the walk.
  std::map<std::string, FileList> scannerLists;
  std::vector<ProcessInfo> processSnapshot;
  metadata::CloudEndpoints cloudEndpoints;
  metadata::HostSources hostSources;
};

std::shared_ptr<ArtifactLocalhost> NewArtifactLocalhost(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                                        std::shared_ptr<EventBus> eventBus);

// Default scanner groups of the local host.
const std::vector<std::string>& DefaultScannerGroups();

// The cleaned path followed by "/" (the root stays "/").
std::string matchPrefix(const std::string& path);

// Marks the kernel packages of a running kernel's version as running.
void propagateRunningKernel(const std::vector<PackageFindingPtr>& findings);

// A path in the form both sides of process tagging are compared in.
using PathCanonicalizer = std::function<std::string(const std::string&)>;

// The path cleaned, with the links of its directories resolved as the host
// resolves them and the last element kept: on a merged-/usr host a package
// lists /bin/bash while the kernel reports /usr/bin/bash. A directory that
// cannot be resolved is kept as it is.
PathCanonicalizer HostDirectoryLinks();

// Which host file a path names; nullopt when it cannot be told.
using FileIdentifier = std::function<std::optional<metadata::FileIdentity>(const std::string&)>;

// stat(2) of the path, following links, once per path.
FileIdentifier HostFileIdentities();

// Tags every package whose source path or artifact paths an executable of
// the snapshot runs from, both compared after canonical (the host's
// directory links when none is given), and only when the process executes
// that very file (identify, the host's stat when none is given, names the
// process's executable): a process of another mount namespace whose path
// is a host package's path does not run it. At most once per list.
void tagProcesses(const std::vector<PackageFindingPtr>& findings, const std::vector<ProcessInfo>& snapshot,
                  PathCanonicalizer canonical = nullptr, FileIdentifier identify = nullptr);

}  // namespace kestrix::artifacts::localhost

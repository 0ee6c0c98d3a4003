#pragma once
// File scanners pick files and publish them by topic; collectors subscribe,
// parse and push findings. This is their interface, the registry interface,
// and the driver every artifact calls.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/config/config.h"

namespace kestrix::analyzers {

using artifacts::PropertyList;

class scopedFileListProvider;

// The paths a file scanner reads: the artifact's whole file list, or the
// list an artifact keeps for that one scanner. Read at use, since lists are
// complete only after the walk. Refers to the artifact, which outlives the
// scanners of its run.
class FileListView {
 public:
  FileListView() = default;
  explicit FileListView(const artifacts::Artifact& artifact) : artifact_(&artifact) {}
  FileListView(const scopedFileListProvider& provider, std::string scannerName)
      : provider_(&provider), scannerName_(std::move(scannerName)) {}

  const artifacts::FileList& Files() const;

 private:
  const artifacts::Artifact* artifact_ = nullptr;
  const scopedFileListProvider* provider_ = nullptr;
  std::string scannerName_;
};

// Analyzers keep a reference to the artifact they are given: the run keeps
// it alive for as long as its analyzers are used.
class FileScanner {
 public:
  virtual ~FileScanner() = default;
  virtual std::string GetFileScannerDescription() const = 0;
  virtual std::vector<std::string> GetFileScannerGroups() const = 0;
  virtual std::string GetFileScannerName() const = 0;
  // files is the scanner's own view of the file list; everything else it
  // does reaches the artifact.
  virtual Error Init(artifacts::Artifact& artifact, FileListView files) = 0;
  // Publishes the picked files; reports nothing. Stops early once ctx is done.
  virtual void ScanFiles(const Context& ctx, const PropertyList& props) = 0;
};
using FileScannerPtr = std::shared_ptr<FileScanner>;

class Collector {
 public:
  virtual ~Collector() = default;
  virtual void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                               const PropertyList& props) = 0;
  virtual std::string GetCollectorType() const = 0;
  virtual Error Init(artifacts::Artifact& artifact) = 0;
};
using CollectorPtr = std::shared_ptr<Collector>;

class AnalyzerRegistry {
 public:
  virtual ~AnalyzerRegistry() = default;
  virtual Error DisableFileScanners(const std::vector<std::string>& entries) = 0;
  virtual Error EnableOnlySelectedFileScanners(const std::vector<std::string>& entries) = 0;
  virtual std::vector<FileScannerPtr> GetFileScanners() const = 0;
  virtual std::vector<CollectorPtr> GetPackageCollectors() const = 0;
  virtual std::vector<CollectorPtr> GetVulnerabilityCollectors() const = 0;
  virtual void RegisterLuaPlugins(const std::vector<FileScannerPtr>& scanners, const std::vector<CollectorPtr>& collectors,
                                  bool override) = 0;
  virtual Error SetupFileScanners(const std::vector<std::string>& defaultGroups, const config::Config& cfg) = 0;
};

// Name rules that every path a scanner picks passes: its base name is one of
// BaseNames, or the path ends with one of Suffixes, or holds one of Contains,
// or its base name (trailing slashes dropped) with ASCII letters lowered is
// one of FoldedBaseNames (written in lower case).
// A scanner that declares them is handed only the paths that pass, in
// file-list order, found for all such scanners in one shared pass over the
// list with each base name computed once; its own test then runs on those.
struct FileRules {
  std::vector<std::string> BaseNames = {};
  std::vector<std::string> Suffixes = {};
  std::vector<std::string> Contains = {};
  std::vector<std::string> FoldedBaseNames = {};
};

// Offered by a file scanner whose picks follow FileRules.
class RuleBasedFileScanner {
 public:
  virtual ~RuleBasedFileScanner() = default;
  // Null: the scanner reads its list itself (ScanFiles).
  virtual const FileRules* GetFileRules() const = 0;
  // The list the rules are applied to (the one given to Init).
  virtual const FileListView& GetFileListView() const = 0;
  // ScanFiles over candidates, the paths of the list that pass the rules.
  virtual void ScanCandidates(const Context& ctx, const std::vector<std::string>& candidates,
                              const PropertyList& props) = 0;
};

// Places on a host where a scanner looks by default.
class DefaultLocalhostScanFilepathsProvider {
 public:
  virtual ~DefaultLocalhostScanFilepathsProvider() = default;
  virtual std::vector<std::string> GetDefaultLocalhostScanFilepaths() = 0;
};

// Offered by an artifact that keeps one file list per scanner; the list
// lives as long as the artifact.
class scopedFileListProvider {
 public:
  virtual ~scopedFileListProvider() = default;
  virtual const artifacts::FileList& GetScannerFileList(const std::string& scannerName) const = 0;
};

// Plug-in analyzers name the tree they came from ("embedded", "custom").
class sourceAwareFileScanner {
 public:
  virtual ~sourceAwareFileScanner() = default;
  virtual std::string ScannerSource() const = 0;
};
class sourceAwareCollector {
 public:
  virtual ~sourceAwareCollector() = default;
  virtual std::string CollectorSource() const = 0;
};

// Offered by a file scanner whose work grows with the file list it reads
// (and what those paths lead to); Analyze runs one with a short list on its
// own task rather than starting a thread for it.
class listBoundFileScanner {
 public:
  virtual ~listBoundFileScanner() = default;
  virtual std::size_t ScannedListSize() const = 0;
};

// An inert registry: selection does nothing, the getters give the lists held.
class MockAnalyzerRegistry : public AnalyzerRegistry {
 public:
  std::vector<FileScannerPtr> FileScanners;
  std::vector<CollectorPtr> PackageCollectors;
  std::vector<CollectorPtr> VulnCollectors;
  Error SetupErr;

  Error DisableFileScanners(const std::vector<std::string>&) override { return {}; }
  Error EnableOnlySelectedFileScanners(const std::vector<std::string>&) override { return {}; }
  std::vector<FileScannerPtr> GetFileScanners() const override { return FileScanners; }
  std::vector<CollectorPtr> GetPackageCollectors() const override { return PackageCollectors; }
  std::vector<CollectorPtr> GetVulnerabilityCollectors() const override { return VulnCollectors; }
  void RegisterLuaPlugins(const std::vector<FileScannerPtr>&, const std::vector<CollectorPtr>&, bool) override {}
  Error SetupFileScanners(const std::vector<std::string>&, const config::Config&) override { return SetupErr; }
};

// Init of every file scanner (with its own list where the artifact keeps
// per-scanner lists), then of every package and vulnerability collector;
// the first error is returned at once.
Error InitAnalyzers(artifacts::Artifact& artifact, const AnalyzerRegistry& registry);

// Runs every scanner's ScanFiles in a task of its own and waits for all. A
// scanner task that throws is logged as a warning naming the scanner. Once
// ctx is done no further scanner starts. Scanners with little to do (no
// candidates, or a list shorter than kShortList) run on the calling task
// instead, after the others have started.
inline constexpr std::size_t kShortList = 32;
void Analyze(const Context& ctx, const std::vector<FileScannerPtr>& scanners, const PropertyList& props);

// kestrix::ForEachIndex, with a helper task that throws logged as a warning
// naming what.
void ForEachIndex(const Context& ctx, std::size_t n, std::size_t width, const std::string& what,
                  const std::function<void(std::size_t)>& fn);

}  // namespace kestrix::analyzers

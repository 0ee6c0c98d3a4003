#pragma once
// Lua plug-ins in a scan: the manager loads the built-in tree and the user's
// --plugin-dir tree, wraps each plug-in in an adapter (discovery plug-ins
// become file scanners, collection plug-ins package collectors), settles
// name collisions and hands the adapters to the analyzer registry.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/common/result.h"
#include "internal/luaplugin/adapters.h"
#include "internal/luaplugin/loader/loader.h"

namespace kestrix::luaplugin {

using loader::PluginLoader;

struct PluginSource {
  std::string Label;  // "embedded" or "custom"
  std::shared_ptr<loader::PluginFS> FS;
};

// The built-in plug-in tree carried inside the program.
std::shared_ptr<loader::PluginFS> EmbeddedTree();

// First claimant of a name keeps it; the others are logged and skipped.
class collisionRegistry {
 public:
  bool allowDiscovery(const std::string& owner, const std::string& eventName, const std::string& scannerName);
  bool allowCollector(const std::string& owner, const std::string& collectorName);

 private:
  bool claimUnique(std::map<std::string, std::string>& m, const std::string& owner, const std::string& name,
                   const std::string& what, const std::string& reason, const std::string& hint);
  std::map<std::string, std::string> events_, scanners_, collectors_;
};

struct PluginManager {
  std::vector<std::shared_ptr<PluginLoader>> loaders;
  std::vector<analyzers::FileScannerPtr> scanners;
  std::vector<analyzers::CollectorPtr> collectors;

  ~PluginManager();
  // The built-in tree (when on), then the custom tree (when given).
  Error Load(bool enableBuiltIn, const std::string& customDir);
  // Replaces what the manager held. When a source fails, the loaders opened
  // before it in this call are closed again.
  Error LoadSources(const std::vector<PluginSource>& sources);
  void RegisterWithRegistry(analyzers::AnalyzerRegistry& registry, bool replaceNative);
  // Closes every loader, in load order.
  void Close();
  // The plug-in calls in progress, and those the run's deadline ended, as
  // "[label:ecosystem] function()": what to name when the run's time is up.
  std::vector<std::string> RunningPlugins() const;
  // What the plug-ins of this scan spend together.
  const std::shared_ptr<plugin::ScanBudget>& Budget() const { return budget_; }

  const std::vector<analyzers::FileScannerPtr>& FileScanners() const { return scanners; }
  const std::vector<analyzers::CollectorPtr>& PackageCollectors() const { return collectors; }

 private:
  void buildAnalyzers();
  std::vector<analyzers::FileScannerPtr> buildDiscoveryScanners(collisionRegistry& reg);
  std::vector<analyzers::CollectorPtr> buildCollectionCollectors(collisionRegistry& reg);
  std::shared_ptr<plugin::ScanBudget> budget_;
};

// A manager with the trees loaded and its analyzers registered.
Result<std::shared_ptr<PluginManager>> SetupPlugins(bool enableBuiltIn, const std::string& customDir, bool override,
                                                    analyzers::AnalyzerRegistry& registry);

}  // namespace kestrix::luaplugin

#pragma once
// Every analyzer of one run, and the narrowing to the file scanners it wants.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/common/result.h"
#include "internal/config/config.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::registry {

// Made empty; NewAnalyzerRegistry fills it with the native analyzers.
class AnalyzerRegistry : public analyzers::AnalyzerRegistry {
 public:
  Error DisableFileScanners(const std::vector<std::string>& entries) override;
  Error EnableOnlySelectedFileScanners(const std::vector<std::string>& entries) override;
  std::vector<FileScannerPtr> GetFileScanners() const override;
  std::vector<CollectorPtr> GetPackageCollectors() const override;
  std::vector<CollectorPtr> GetVulnerabilityCollectors() const override;
  void RegisterLuaPlugins(const std::vector<FileScannerPtr>& scanners, const std::vector<CollectorPtr>& collectors,
                          bool override) override;
  Error SetupFileScanners(const std::vector<std::string>& defaultGroups, const config::Config& cfg) override;

  // One entry per scanner, native first; unsorted.
  std::vector<sbomclient::ScannerInfo> ListScanners() const;

  void registerFileScanner(const FileScannerPtr& scanner);
  void registerPackageCollector(const std::vector<CollectorPtr>& collectors);
  void registerVulnerabilityCollector(const CollectorPtr& collector);
  // Empties the native scanner table.
  void disableNativeScanners() { fileScanners.clear(); }

  // The three native tables.
  void registerFileScanners();
  void registerPackageCollectors();
  void registerVulnerabilityCollectors();

 private:
  // Scanner names matched by name or group; may repeat a name.
  std::vector<std::string> filterScannersByNameOrGroup(const std::string& word) const;
  Result<std::vector<std::string>> gatherMatches(const std::vector<std::string>& entries) const;
  Error enableDefaultAndAdditionalFileScanners(const std::vector<std::string>& groups,
                                               const std::vector<std::string>& additional);
  void keepOnly(const std::vector<std::string>& names);

  std::map<std::string, FileScannerPtr> fileScanners;
  std::map<std::string, FileScannerPtr> luaFileScanners;
  std::map<std::string, CollectorPtr> packageCollectors;
  std::map<std::string, CollectorPtr> vulnerabilityCollectors;
  std::map<std::string, std::string> scannerSources;
  std::map<std::string, std::string> collectorSources;
};

// A registry holding every native analyzer.
std::shared_ptr<AnalyzerRegistry> NewAnalyzerRegistry();

// The Lua plug-ins of a listing, loaded by the caller (the plug-in manager
// sits above this registry): their analyzers, and the end that closes them.
struct PluginSet {
  std::vector<FileScannerPtr> scanners;
  std::vector<CollectorPtr> collectors;
  std::function<void()> close;
};
using PluginLoad = std::function<Result<PluginSet>(bool enableBuiltIn, const std::string& customDir)>;

// Every scanner a run with this configuration could use; loadPlugins is
// asked only when the configuration wants plug-ins.
Result<std::vector<sbomclient::ScannerInfo>> ListScanners(const config::Config& cfg, const PluginLoad& loadPlugins);

}  // namespace kestrix::analyzers::registry

/*
 * Loads plug-in trees and turns their plug-ins into scanners and collectors. A load first closes
 * and drops what the manager held, then opens one loader per source, all charged to one budget;
 * adapters are built only once every source has loaded. A fresh collision registry then decides,
 * in source and load order, which names survive, so a built-in plug-in wins over a custom one of
 * the same name. Handing the adapters to the analyzer registry is a separate step that has to
 * follow the load.
 */
#include "internal/luaplugin/luaplugin.h"

#include "internal/common/format.h"
#include "internal/luaplugin/embedded.h"
#include "internal/logger/logger.h"

namespace kestrix::luaplugin {

std::shared_ptr<loader::PluginFS> EmbeddedTree() {
  // Built once, on the first call, and shared by every caller. The map holds only views, so the
  // embedded data has to live as long as the tree.
  static const auto tree = [] {
    std::map<std::string_view, std::string_view> files;
    for (const auto& f : EmbeddedFiles()) files.emplace(f.Path, f.Data);
    return loader::NewStaticMemFS(std::move(files), &EmbeddedChunks(), &EmbeddedCollectors(), &EmbeddedScanners());
  }();
  return tree;
}

bool collisionRegistry::claimUnique(std::map<std::string, std::string>& m, const std::string& owner,
                                    const std::string& name, const std::string& what, const std::string& reason,
                                    const std::string& hint) {
  auto it = m.find(name);
  if (it != m.end()) {
    logger::Warnf("%s SKIPPED: %s %q is already registered by %s. %s %s", owner, what, name, it->second, reason, hint);
    return false;
  }
  m[name] = owner;
  return true;
}

bool collisionRegistry::allowDiscovery(const std::string& owner, const std::string& eventName,
                                       const std::string& scannerName) {
  // The event name is claimed first and is not given back when the scanner name is refused: a
  // plug-in skipped for its scanner name still blocks its event name for later ones.
  if (!claimUnique(events_, owner, eventName, "discovery event name",
                   "Each discovery plugin must have a unique event name.",
                   "Rename get_event_name() in your plugin to use a unique name.")) {
    return false;
  }
  return claimUnique(scanners_, owner, scannerName, "scanner name",
                     "Each discovery plugin must have a unique scanner name.",
                     "Rename get_scanner_name() in your plugin to use a unique name.");
}

bool collisionRegistry::allowCollector(const std::string& owner, const std::string& collectorName) {
  return claimUnique(collectors_, owner, collectorName, "collector name",
                     "Each collection plugin must have a unique collector name.",
                     "Rename get_collector_name() in your plugin to use a unique name.");
}

PluginManager::~PluginManager() = default;

Error PluginManager::Load(bool enableBuiltIn, const std::string& customDir) {
  std::vector<PluginSource> sources;
  if (enableBuiltIn) sources.push_back({"embedded", EmbeddedTree()});
  if (!customDir.empty()) sources.push_back({"custom", loader::NewDirFS(customDir)});
  return LoadSources(sources);
}

Error PluginManager::LoadSources(const std::vector<PluginSource>& sources) {
  // Has to come before the list is cleared, since Close() walks loaders.
  Close();
  loaders.clear();
  scanners.clear();
  collectors.clear();
  // One time budget for all plug-ins of the scan, loading included.
  budget_ = std::make_shared<plugin::ScanBudget>();
  for (const auto& src : sources) {
    auto l = std::make_shared<PluginLoader>(src.FS, src.Label);
    // Set before LoadPlugins(), which already spends from it.
    l->SetScanBudget(budget_);
    if (Error err = l->LoadPlugins()) {
      // Nothing of a failed set-up stays open.
      Close();
      loaders.clear();
      if (src.Label == "embedded") return Errorf("failed to load embedded plugins: %w", err);
      return err;
    }
    loaders.push_back(l);
    if (src.Label == "embedded" && l->GetLoadedDiscoveryPlugins().empty() && l->GetLoadedCollectionPlugins().empty()) {
      logger::Warn("embedded Lua plugins were enabled, but none were found in the kestrix binary");
    }
  }
  // Reached only when every source has loaded, so a failed load leaves scanners and collectors
  // empty.
  buildAnalyzers();
  return {};
}

void PluginManager::buildAnalyzers() {
  // Lives for this one build, so names of an earlier load do not count. Scanner and collector
  // names are kept in separate maps and may be equal.
  collisionRegistry reg;
  scanners = buildDiscoveryScanners(reg);
  collectors = buildCollectionCollectors(reg);
}

namespace {
void logAnalyzerCreationError(const std::string& kind, const std::string& platform, const std::string& ecosystem,
                              const Error& err) {
  logger::Warnf("failed to create %s for %s/%s: %v", kind, platform, ecosystem, err);
}
}  // namespace

std::vector<analyzers::FileScannerPtr> PluginManager::buildDiscoveryScanners(collisionRegistry& reg) {
  std::vector<analyzers::FileScannerPtr> out;
  // One index of each scanned list serves the queries of all discovery plug-ins.
  auto selection = std::make_shared<plugin::SharedSelection>();
  for (const auto& l : loaders) {
    for (const auto& p : l->GetLoadedDiscoveryPlugins()) {
      auto s = NewLuaFileScanner(p, selection);
      if (!s.ok()) {
        logAnalyzerCreationError("scanner", p->Platform(), p->Ecosystem(), s.error());
        continue;
      }
      if (l->Label() == "custom") (*s)->appendGroup("custom");
      std::string owner = Sprintf("[%s:%s]", l->Label(), p->Ecosystem());
      // A refused scanner is only left out of the list; its loader keeps the plug-in until it is
      // closed.
      if (reg.allowDiscovery(owner, (*s)->GetEventName(), (*s)->GetFileScannerName())) out.push_back(*s);
    }
  }
  return out;
}

std::vector<analyzers::CollectorPtr> PluginManager::buildCollectionCollectors(collisionRegistry& reg) {
  std::vector<analyzers::CollectorPtr> out;
  for (const auto& l : loaders) {
    for (const auto& p : l->GetLoadedCollectionPlugins()) {
      auto c = NewLuaPackageCollector(p);
      if (!c.ok()) {
        logAnalyzerCreationError("collector", p->Platform(), p->Ecosystem(), c.error());
        continue;
      }
      std::string owner = Sprintf("[%s:%s]", l->Label(), p->Ecosystem());
      if (reg.allowCollector(owner, (*c)->GetCollectorType())) out.push_back(*c);
    }
  }
  return out;
}

void PluginManager::RegisterWithRegistry(analyzers::AnalyzerRegistry& registry, bool replaceNative) {
  registry.RegisterLuaPlugins(scanners, collectors, replaceNative);
  logger::Infof("loaded %d Lua discovery plugins and %d collection plugins", scanners.size(), collectors.size());
}

void PluginManager::Close() {
  // The loaders stay in the list, so a later Close() or LoadSources() closes them again;
  // PluginLoader::Close() has to bear being repeated.
  for (const auto& l : loaders) l->Close();
}

std::vector<std::string> PluginManager::RunningPlugins() const {
  // budget_ is null until the first LoadSources().
  return budget_ ? budget_->Running() : std::vector<std::string>{};
}

Result<std::shared_ptr<PluginManager>> SetupPlugins(bool enableBuiltIn, const std::string& customDir, bool override,
                                                    analyzers::AnalyzerRegistry& registry) {
  auto mgr = std::make_shared<PluginManager>();
  // On failure the manager is dropped and the registry has not been touched.
  RETURN_IF_ERROR(mgr->Load(enableBuiltIn, customDir));
  mgr->RegisterWithRegistry(registry, override);
  return mgr;
}

}  // namespace kestrix::luaplugin

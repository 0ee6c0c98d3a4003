#pragma once
// Loads one plug-in tree: phase/platform/category/ecosystem/init.lua, each
// plug-in in a sandboxed interpreter of its own. Problems below the tree's
// root are warnings that skip the affected directory or plug-in.
#include <lua.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/result.h"
#include "internal/luaplugin/loader/pluginfs.h"
#include "internal/luaplugin/plugin/plugin.h"

namespace kestrix::luaplugin::loader {

using plugin::CollectionPlugin;
using plugin::DiscoveryPlugin;

class PluginLoader {
 public:
  // A loader of an empty tree.
  PluginLoader();
  PluginLoader(std::shared_ptr<PluginFS> fsys, std::string label);
  virtual ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // The budget the plug-ins of the scan share, their init.lua included; set before LoadPlugins.
  void SetScanBudget(std::shared_ptr<plugin::ScanBudget> scan) { scan_ = std::move(scan); }
  Error LoadPlugins();
  // Closes every plug-in's interpreter; a second call does nothing.
  virtual void Close();

  const std::string& Label() const { return label_; }
  const std::vector<std::shared_ptr<DiscoveryPlugin>>& GetLoadedDiscoveryPlugins() const { return discoveryPlugins_; }
  const std::vector<std::shared_ptr<CollectionPlugin>>& GetLoadedCollectionPlugins() const {
    return collectionPlugins_;
  }

  // One plug-in directory (phase/platform/category/ecosystem), outside a tree walk.
  void loadPlugin(const std::string& phase, const std::string& platform, const std::string& category,
                  const std::string& ecosystem);

 private:
  void discoverAndLoadPlugins(const std::string& phase);
  void loadPluginsForPlatform(const std::string& phase, const std::string& platform);
  void loadPluginsForCategory(const std::string& phase, const std::string& platform, const std::string& category);
  std::pair<std::vector<TreeEntry>, bool> readAndValidateDir(const std::string& path, const std::string& kind,
                                                             const std::string& display);
  bool dirExists(const std::string& path) const;
  Result<lua_State*> createAndInitializeVM(const std::string& source, const std::string& pluginDir);
  void finishPlugin(const std::string& phase, const std::string& platform, const std::string& category,
                    const std::string& ecosystem, Result<lua_State*> vm);
  // During a tree walk, logging and registering wait in walk order for the
  // interpreters, which are made side by side after the walk.
  void inOrder(std::function<void()> step);
  void makeVMs();
  Error registerPlugin(const std::string& phase, const std::string& platform, const std::string& category,
                       const std::string& ecosystem, lua_State* vm);
  void logPluginError(const std::string& what, const std::string& phase, const std::string& platform,
                      const std::string& category, const std::string& ecosystem, const Error& err);

  std::shared_ptr<PluginFS> fsys_;
  std::string label_;
  std::shared_ptr<plugin::ScanBudget> scan_;
  std::vector<std::shared_ptr<DiscoveryPlugin>> discoveryPlugins_;
  std::vector<std::shared_ptr<CollectionPlugin>> collectionPlugins_;
  // Shared by the discovery plug-ins that wait for an interpreter.
  std::shared_ptr<plugin::Replayer> replayer_;

  struct vmJob {
    std::string source, dir;
  };
  bool walking_ = false;
  std::vector<std::function<void()>> steps_;
  std::vector<vmJob> jobs_;
  std::vector<std::optional<Result<lua_State*>>> made_;
};

std::string nextLevel(const std::string& kind);
// The record of a tree as a plug-in takes it.
plugin::DiscoveryRecord ToDiscoveryRecord(const RecordedScanner& r);

// A fresh sandboxed interpreter that ran the init.lua (source) of pluginDir.
// Its top level is a call under scan's budget when one is given, named by
// label and the plug-in directory.
Result<lua_State*> initializeVM(const std::shared_ptr<PluginFS>& fsys, const std::string& source,
                                const std::string& pluginDir, plugin::ScanBudget* scan = nullptr,
                                const std::string& label = "");
// Restricts a fresh interpreter: base, package, table, string and math only,
// no way to load code other than require from the plug-in's own directory.
void sandboxVM(lua_State* vm, std::shared_ptr<PluginFS> fsys, const std::string& pluginDir);
// The two files a require of name may load, or why it may not.
Result<std::pair<std::string, std::string>> moduleCandidates(const std::string& pluginDir, const std::string& name);
// Compiles a chunk from text; precompiled chunks are refused.
Error loadChunk(lua_State* vm, const std::string& source, const std::string& chunkName);
// The file at path of a tree: its bytecode when the tree carries it for that
// chunk name, otherwise loadChunk of its source.
Error loadTreeChunk(lua_State* vm, const PluginFS& fsys, const std::string& path, const std::string& source,
                    const std::string& chunkName);

}  // namespace kestrix::luaplugin::loader

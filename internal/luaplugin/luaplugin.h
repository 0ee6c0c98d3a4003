#pragma once
// Loading the Lua plug-in trees and handing their analyzers to a registry.
// No plug-in tree is built in yet, so the loaders load nothing.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/common/result.h"

namespace kestrix::luaplugin {

// One loaded plug-in tree; Close releases its interpreter state.
class PluginLoader {
 public:
  virtual ~PluginLoader() = default;
  virtual void Close() = 0;
};

struct PluginManager {
  std::vector<std::shared_ptr<PluginLoader>> loaders;
  std::vector<analyzers::FileScannerPtr> scanners;
  std::vector<analyzers::CollectorPtr> collectors;

  // Loads the built-in tree (when on) and then the custom tree (when given),
  // after closing the loaders already held.
  Error Load(bool enableBuiltIn, const std::string& customDir);
  // Closes every loader, in load order.
  void Close();
};

// A manager with the trees loaded and its analyzers registered.
Result<std::shared_ptr<PluginManager>> SetupPlugins(bool enableBuiltIn, const std::string& customDir, bool override,
                                                    analyzers::AnalyzerRegistry& registry);

}  // namespace kestrix::luaplugin

#include "internal/luaplugin/luaplugin.h"

#include <dirent.h>

#include <cerrno>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"

namespace kestrix::luaplugin {

namespace {

// A tree that holds no plug-in.
class emptyLoader : public PluginLoader {
 public:
  void Close() override {}
};

// The custom tree must at least be a readable directory.
Error checkPluginDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathError("open", dir, errno);
  ::closedir(d);
  return {};
}

}  // namespace

Error PluginManager::Load(bool enableBuiltIn, const std::string& customDir) {
  Close();
  loaders.clear();
  scanners.clear();
  collectors.clear();
  if (enableBuiltIn) {
    loaders.push_back(std::make_shared<emptyLoader>());
    logger::Warn("embedded Lua plugins were enabled, but none were found in the kestrix binary");
  }
  if (!customDir.empty()) {
    if (Error err = checkPluginDir(customDir)) return err;
    loaders.push_back(std::make_shared<emptyLoader>());
  }
  return {};
}

void PluginManager::Close() {
  for (const auto& l : loaders) l->Close();
}

Result<std::shared_ptr<PluginManager>> SetupPlugins(bool enableBuiltIn, const std::string& customDir, bool override,
                                                    analyzers::AnalyzerRegistry& registry) {
  auto mgr = std::make_shared<PluginManager>();
  if (Error err = mgr->Load(enableBuiltIn, customDir)) return err;
  registry.RegisterLuaPlugins(mgr->scanners, mgr->collectors, override);
  logger::Infof("loaded %d Lua discovery plugins and %d collection plugins", mgr->scanners.size(),
                mgr->collectors.size());
  return mgr;
}

}  // namespace kestrix::luaplugin

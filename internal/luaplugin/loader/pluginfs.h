#pragma once
// A read-only plug-in tree addressed by slash-separated paths relative to its
// root ("." is the root): a host directory or data built into the program.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"
#include "internal/luaplugin/loader/precompile.h"

namespace kestrix::luaplugin::loader {

struct TreeEntry {
  std::string Name;
  bool IsDir = false;
};

class PluginFS {
 public:
  virtual ~PluginFS() = default;
  // Entries in ascending byte order of their names.
  virtual Result<std::vector<TreeEntry>> ReadDir(const std::string& path) const = 0;
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
  // The path with every symbolic link resolved, relative to the root; an
  // error when it resolves outside the tree.
  virtual Result<std::string> RealPath(const std::string& path) const = 0;
  // The bytecode of the file at path compiled under chunkName, when the tree
  // carries it (only the tree built into the program does).
  virtual std::optional<std::string_view> Precompiled(const std::string& path, const std::string& chunkName) const {
    return std::nullopt;
  }
  // What loading the collection plug-in in pluginDir reads from it, when the
  // tree carries that record (only the tree built into the program does).
  virtual const RecordedCollector* Recorded(const std::string& pluginDir) const { return nullptr; }
  // The same for the discovery plug-in in pluginDir.
  virtual const RecordedScanner* RecordedDiscovery(const std::string& pluginDir) const { return nullptr; }
};

// The host directory root; a relative root is taken from the working directory.
std::shared_ptr<PluginFS> NewDirFS(const std::string& root);
// Files held in memory, keyed by their relative paths.
std::shared_ptr<PluginFS> NewMemFS(std::map<std::string, std::string> files);
// The same, carrying the files' bytecode; for the tree built into the program.
std::shared_ptr<PluginFS> NewMemFS(std::map<std::string, std::string> files,
                                   const std::map<std::string, PrecompiledChunk>* chunks,
                                   const std::map<std::string, RecordedCollector>* collectors = nullptr,
                                   const std::map<std::string, RecordedScanner>* scanners = nullptr);

// The same over files that outlive the tree (the program's own data), not copied.
std::shared_ptr<PluginFS> NewStaticMemFS(std::map<std::string_view, std::string_view> files,
                                         const std::map<std::string, PrecompiledChunk>* chunks,
                                         const std::map<std::string, RecordedCollector>* collectors,
                                         const std::map<std::string, RecordedScanner>* scanners);

}  // namespace kestrix::luaplugin::loader

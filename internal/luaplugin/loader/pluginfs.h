#pragma once
// A read-only plug-in tree addressed by slash-separated paths relative to its
// root ("." is the root): a host directory or data built into the program.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/result.h"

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
};

// The host directory root; a relative root is taken from the working directory.
std::shared_ptr<PluginFS> NewDirFS(const std::string& root);
// Files held in memory, keyed by their relative paths.
std::shared_ptr<PluginFS> NewMemFS(std::map<std::string, std::string> files);

}  // namespace kestrix::luaplugin::loader

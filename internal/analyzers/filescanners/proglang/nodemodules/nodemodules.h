/*
 * Declares a scanner that selects the package.json of installed node packages, in node_modules and
 * in Debian's node trees. fileRules names the suffix that each accepted path has, and
 * validPackageJsonPath makes the exact decision.
 */
#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::nodemodules {

inline constexpr const char* kTopic = "EventNameFoundNodeModulesPackageJSON";

// Announces the package.json of every package installed below a node_modules directory.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPaths, std::vector<std::string> defaultLinuxScanPathGlobs);
  // Gives the fixed paths first, then the resolved globs; empty without an artifact or off Linux.
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;

 protected:
  bool selects(const std::string& path) const override { return validPackageJsonPath(path); }
  // Every match of the pattern ends so.
  const FileRules* fileRules() const override {
    static const FileRules rules{.Suffixes = {"/package.json"}};
    return &rules;
  }
  std::string topic() const override { return kTopic; }

 private:
  // Static because the answer depends on the path's text alone.
  static bool validPackageJsonPath(const std::string& path);

  // Returned as given, with no check that they exist.
  std::vector<std::string> defaultLinuxScanPaths;
  std::vector<std::string> defaultLinuxScanPathGlobs;
};

}  // namespace kestrix::analyzers::filescanners::proglang::nodemodules

#include "internal/analyzers/filescanners/proglang/nodemodules/nodemodules.h"

#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::nodemodules {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPaths, std::vector<std::string> defaultLinuxScanPathGlobs)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultLinuxScanPaths(std::move(defaultLinuxScanPaths)),
      defaultLinuxScanPathGlobs(std::move(defaultLinuxScanPathGlobs)) {}

bool FileScanner::validPackageJsonPath(const std::string& path) {
  // The containment test is a cheap filter before the pattern.
  return contains(path, "package.json") && RE2::PartialMatch(path, javascript::NodeModulesPattern());
}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  if (!artifact || artifact->GetPlatform() != "linux") return {};
  std::vector<std::string> out = defaultLinuxScanPaths;
  auto globbed = strutils::ResolveGlobPaths(defaultLinuxScanPathGlobs);
  out.insert(out.end(), globbed.begin(), globbed.end());
  return out;
}

}  // namespace kestrix::analyzers::filescanners::proglang::nodemodules

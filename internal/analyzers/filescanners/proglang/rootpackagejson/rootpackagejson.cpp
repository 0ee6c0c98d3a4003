#include "internal/analyzers/filescanners/proglang/rootpackagejson/rootpackagejson.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"
#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::rootpackagejson {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

bool FileScanner::hasOtherArtifactsInSameLevel(const std::string& path) const {
  if (javascript::HasNodeModulesInSameDir(*artifact, path)) return true;
  std::string dir = dirName(path);
  for (const char* lock : {"package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml", "yarn.lock"}) {
    if (artifact->Stat(strutils::Join(dir, lock)).ok()) return true;
  }
  return false;
}

bool FileScanner::isValidPackageJsonFile(const std::string& path) const {
  return baseName(path) == "package.json" && !RE2::PartialMatch(path, javascript::NodeModulesPattern()) &&
         !installed::InsideInstalledPackage(path) && !hasOtherArtifactsInSameLevel(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::rootpackagejson

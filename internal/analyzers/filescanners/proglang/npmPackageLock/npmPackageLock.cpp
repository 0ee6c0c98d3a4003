/*
 * Chooses at most one npm lock file for each directory, then drops those with a node_modules
 * directory beside them and publishes the rest.
 */
#include "internal/analyzers/filescanners/proglang/npmPackageLock/npmPackageLock.h"

#include <map>

#include "internal/analyzers/filescanners/proglang/installed/installed.h"
#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"

namespace kestrix::analyzers::filescanners::proglang::npmPackageLock {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

std::vector<std::string> FileScanner::selectLockFiles(const artifacts::FileList& fileList) const {
  std::map<std::string, std::string> byDir;
  for (std::size_t i = 0; i < fileList.size(); ++i) {
    // A name ending in a slash is read as its last element.
    std::string_view base = fileList.BaseName(i);
    // Declared outside the if because base may view it for the rest of the iteration.
    std::string trimmed;
    if (base.empty()) base = trimmed = baseName(fileList[i]);
    if (installed::InsideInstalledPackage(fileList[i])) continue;
    // Shrinkwrap overwrites and package-lock only fills a gap, so with both in "/app"
    // npm-shrinkwrap.json wins in either list order.
    if (base == "npm-shrinkwrap.json") {
      byDir[dirName(fileList[i])] = fileList[i];
    } else if (base == "package-lock.json") {
      byDir.emplace(dirName(fileList[i]), fileList[i]);
    }
  }
  std::vector<std::string> out;
  out.reserve(byDir.size());
  // The map is ordered by directory, so the result is too.
  for (auto& [dir, p] : byDir) out.push_back(std::move(p));
  return out;
}

std::vector<std::string> FileScanner::filterValidFiles(const std::vector<std::string>& paths) const {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    // A failed stat counts as no node_modules, which keeps the lock file.
    if (!javascript::HasNodeModulesInSameDir(*artifact, p)) out.push_back(p);
  }
  return out;
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  // Selecting first means one stat per directory at most.
  publish(kTopic, filterValidFiles(selectLockFiles(files.Files())), props);
}

}  // namespace kestrix::analyzers::filescanners::proglang::npmPackageLock

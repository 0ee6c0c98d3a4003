/*
 * Selects yarn.lock files by exact base name, leaving out those inside an installed package and
 * those with installed modules beside them. The tests on the path text come first, so the artifact
 * is consulted only for a path that has passed both.
 */
#include "internal/analyzers/filescanners/proglang/yarnDotLock/yarnDotLock.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"
#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"

namespace kestrix::analyzers::filescanners::proglang::yarnDotLock {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.BaseNames = {"yarn.lock"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const {
  return baseName(path) == "yarn.lock" && !installed::InsideInstalledPackage(path) &&
         !javascript::HasNodeModulesInSameDir(*artifact, path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::yarnDotLock

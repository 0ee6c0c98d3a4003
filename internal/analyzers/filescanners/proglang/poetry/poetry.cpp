/*
 * Selects Poetry lock files outside installed packages, using one substring both for the file rule
 * and for the decision on each path.
 */
#include "internal/analyzers/filescanners/proglang/poetry/poetry.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

namespace kestrix::analyzers::filescanners::proglang::poetry {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.Contains = {"poetry.lock"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const {
  // The name may stand anywhere in the path, and its case has to match.
  return contains(path, "poetry.lock") && !installed::InsideInstalledPackage(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::poetry

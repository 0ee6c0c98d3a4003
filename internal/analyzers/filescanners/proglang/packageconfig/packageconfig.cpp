/*
 * Selects NuGet packages.config files by comparing the whole base name, lowercased, and then
 * refuses those that lie inside an installed package.
 */
#include "internal/analyzers/filescanners/proglang/packageconfig/packageconfig.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::filescanners::proglang::packageconfig {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  // Holds the same lower-case name that selects compares with, so the two have to change together.
  static const FileRules rules{.FoldedBaseNames = {"packages.config"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const { return strutils::ToLower(baseName(path)) == "packages.config" && !installed::InsideInstalledPackage(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::packageconfig

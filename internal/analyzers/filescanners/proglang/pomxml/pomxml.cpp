/*
 * Selects Maven manifests by how the path ends, outside installed packages.
 */
#include "internal/analyzers/filescanners/proglang/pomxml/pomxml.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

namespace kestrix::analyzers::filescanners::proglang::pomxml {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  // Suffixes are not whole names: my-pom.xml and RUNTIME-DEPENDENCIES pass, while pom.xml.bak does
  // not. Selects tests the same two endings.
  static const FileRules rules{.Suffixes = {"pom.xml", "DEPENDENCIES"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const { return (endsWith(path, "pom.xml") || endsWith(path, "DEPENDENCIES")) && !installed::InsideInstalledPackage(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::pomxml

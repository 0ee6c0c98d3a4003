/*
 * Picks out Cargo.toml manifests by exact base name and leaves out those that belong to installed
 * packages.
 */
#include "internal/analyzers/filescanners/proglang/cargotoml/cargotoml.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

namespace kestrix::analyzers::filescanners::proglang::cargotoml {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.BaseNames = {"Cargo.toml"}};
  return &rules;
}

// The base name alone is not enough: a Cargo.toml under "node_modules/x/" has the right name but
// is rejected as part of a package.
bool FileScanner::selects(const std::string& path) const { return baseName(path) == "Cargo.toml" && !installed::InsideInstalledPackage(path); }

}  // namespace kestrix::analyzers::filescanners::proglang::cargotoml

/*
 * Picks out paths that contain ".deps.json", wherever they lie.
 */
#include "internal/analyzers/filescanners/proglang/depsjson/depsjson.h"

namespace kestrix::analyzers::filescanners::proglang::depsjson {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.Contains = {".deps.json"}};
  return &rules;
}

// Installed package folders are not excluded here, so a match below "node_modules/" is still
// selected. The text must agree with the one in fileRules.
bool FileScanner::selects(const std::string& path) const { return contains(path, ".deps.json"); }

}  // namespace kestrix::analyzers::filescanners::proglang::depsjson

/*
 * Picks out paths ending in ".gemspec", whether in a project or in an installed gem.
 */
#include "internal/analyzers/filescanners/proglang/gemspec/gemspec.h"

namespace kestrix::analyzers::filescanners::proglang::gemspec {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.Suffixes = {".gemspec"}};
  return &rules;
}

// The suffix must close the path: "/a/x.gemspec" passes, "/a/x.gemspec.bak" does not.
bool FileScanner::selects(const std::string& path) const { return endsWith(path, ".gemspec"); }

}  // namespace kestrix::analyzers::filescanners::proglang::gemspec

/*
 * Selects pip requirements files by a pattern over the whole path, with a plain substring rule
 * ahead of it and installed packages left out.
 */
#include "internal/analyzers/filescanners/proglang/pip/pip.h"

#include <re2/re2.h>

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

namespace kestrix::analyzers::filescanners::proglang::pip {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  // Every match holds the word; the pattern runs on those paths only.
  static const FileRules rules{.Contains = {"requirements"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const {
  // Static, so the pattern is compiled once. It takes requirements/base.txt and refuses
  // requirements.txt.orig.
  static const RE2 pattern(R"(^.*requirements.*\.txt$)");
  return RE2::PartialMatch(path, pattern) && !installed::InsideInstalledPackage(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::pip

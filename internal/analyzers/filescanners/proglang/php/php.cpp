/*
 * Finds Composer's records of PHP packages by path suffix alone, with the installed-package check
 * applied to just one of the two names.
 */
#include "internal/analyzers/filescanners/proglang/php/php.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

namespace kestrix::analyzers::filescanners::proglang::php {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  // Both suffixes reappear in selects; one added there is needed here too.
  static const FileRules rules{.Suffixes = {"composer.lock", "/vendor/composer/installed.json"}};
  return &rules;
}

// Under /app/node_modules/x, composer.lock is refused but vendor/composer/installed.json is taken.
bool FileScanner::selects(const std::string& path) const {
  // installed.json records what is installed: read wherever it is.
  return (endsWith(path, "composer.lock") && !installed::InsideInstalledPackage(path)) ||
         endsWith(path, "/vendor/composer/installed.json");
}

}  // namespace kestrix::analyzers::filescanners::proglang::php

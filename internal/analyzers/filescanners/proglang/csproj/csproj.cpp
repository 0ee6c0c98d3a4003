/*
 * Picks out paths containing ".csproj", except those inside the folder of an installed package.
 */
#include "internal/analyzers/filescanners/proglang/csproj/csproj.h"

#include "internal/analyzers/filescanners/proglang/installed/installed.h"

namespace kestrix::analyzers::filescanners::proglang::csproj {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.Contains = {".csproj"}};
  return &rules;
}

// This is a substring test, so "/src/App.csproj.user" passes as well as "/src/App.csproj". Keep
// the text the same as in fileRules.
bool FileScanner::selects(const std::string& path) const { return contains(path, ".csproj") && !installed::InsideInstalledPackage(path); }

}  // namespace kestrix::analyzers::filescanners::proglang::csproj

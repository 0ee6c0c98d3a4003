/*
 * Picks out the metadata that installed Python distributions leave on disk, judging by the end of
 * the path alone, and proposes default scan paths for a linux artifact. The same three suffixes
 * stand in fileRules and in selects, so a new one belongs in both.
 */
#include "internal/analyzers/filescanners/proglang/pythonPkg/pythonPkg.h"

#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::pythonPkg {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPathPatterns)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultLinuxScanPathPatterns(std::move(defaultLinuxScanPathPatterns)) {}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.Suffixes = {".egg-info/PKG-INFO", ".dist-info/METADATA", ".egg-info"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const {
  return endsWith(path, ".egg-info/PKG-INFO") || endsWith(path, ".dist-info/METADATA") || endsWith(path, ".egg-info");
}

// Gives an empty list while no artifact is set. The patterns are expanded anew at each call.
std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  if (!artifact || artifact->GetPlatform() != "linux") return {};
  return strutils::ResolveGlobPaths(defaultLinuxScanPathPatterns);
}

}  // namespace kestrix::analyzers::filescanners::proglang::pythonPkg

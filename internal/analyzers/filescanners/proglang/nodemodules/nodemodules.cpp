#include "internal/analyzers/filescanners/proglang/nodemodules/nodemodules.h"

#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::nodemodules {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPaths, std::vector<std::string> defaultLinuxScanPathGlobs)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultLinuxScanPaths(std::move(defaultLinuxScanPaths)),
      defaultLinuxScanPathGlobs(std::move(defaultLinuxScanPathGlobs)) {}

bool FileScanner::validPackageJsonPath(const std::string& path) {
  if (javascript::IsDebianNodePackageRecord(path)) return true;
  // The containment test is a cheap filter before the pattern.
  if (!contains(path, "package.json") || !RE2::PartialMatch(path, javascript::NodeModulesPattern())) return false;
  // An installed package's record stands where it is installed,
  // node_modules/NAME or node_modules/@scope/NAME; a package.json deeper
  // in its folder (a test fixture, a vendored copy, a bench) is its own file.
  std::string_view rest(path);
  rest.remove_prefix(rest.rfind("node_modules/") + std::string_view("node_modules/").size());
  if (!rest.ends_with("/package.json")) return false;  // node_modules/package.json itself
  rest.remove_suffix(std::string_view("/package.json").size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return !rest.empty() && rest.front() != '@';  // not a scope's folder
  return rest.front() == '@' && slash > 1 && rest.find('/', slash + 1) == std::string_view::npos && slash + 1 < rest.size();
}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  if (!artifact || artifact->GetPlatform() != "linux") return {};
  std::vector<std::string> out = defaultLinuxScanPaths;
  auto globbed = strutils::ResolveGlobPaths(defaultLinuxScanPathGlobs);
  out.insert(out.end(), globbed.begin(), globbed.end());
  return out;
}

}  // namespace kestrix::analyzers::filescanners::proglang::nodemodules

/*
 * Recognises the directories of installed gems by their path and resolves glob patterns into
 * default paths for a Linux localhost scan.
 */
#include "internal/analyzers/filescanners/proglang/globalgems/globalgems.h"

#include <re2/re2.h>

#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::globalgems {

namespace {

// "/usr/lib/ruby/gems/3.1.0/gems/net-http-0.3.0" matches the first form, with name "net-http" and
// version "0.3.0". The end anchor allows one trailing slash but rejects anything below the gem's
// directory.
const RE2& gemPattern() {
  static const RE2 re(
      R"((?:/ruby)/gems/(\d+\.\d+\.\d+)/gems/([\w-]+)-([\d.]+)/?$|(?:/usr)/share/gems/gems/([\w-]+)-([\d.]+)/?$)");
  return re;
}

}  // namespace

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPathPatterns)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultLinuxScanPathPatterns(std::move(defaultLinuxScanPathPatterns)) {}

const FileRules* FileScanner::fileRules() const {
  // Both forms of the pattern hold "/gems/".
  static const FileRules rules{.Contains = {"/gems/"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const { return RE2::PartialMatch(path, gemPattern()); }

// Needs the artifact to be set, since its platform decides; the globs are resolved anew on each
// call.
std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  if (!artifact || artifact->GetPlatform() != "linux") return {};
  return strutils::ResolveGlobPaths(defaultLinuxScanPathPatterns);
}

}  // namespace kestrix::analyzers::filescanners::proglang::globalgems

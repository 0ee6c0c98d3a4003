/*
 * Selects the module directories of a Go module cache by two patterns, one that must match and one
 * that must not. For a localhost scan, Init records the home directory from which the default
 * cache path is later built, so it has to run first.
 */
#include "internal/analyzers/filescanners/proglang/gomodcache/gomodcache.h"

#include <re2/re2.h>

#include <cstdlib>
#include <string_view>

#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::proglang::gomodcache {

namespace {

const RE2& modulePattern() {
  static const RE2 re(R"((/.*)+/(.+)@(.+)$)");
  return re;
}

const RE2& nestedPattern() {
  static const RE2 re(R"((/.*)+/(.+)@(.+)/(.+)$)");
  return re;
}

}  // namespace

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

// An empty HOME counts as an error, just like an unset one.
Result<std::string> getHomeDirOnRunningEnv() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error::New("$HOME is not defined");
  return std::string(home);
}

Error FileScanner::Init(artifacts::Artifact& a, FileListView f) {
  artifact = &a;
  files = std::move(f);
  // Drops the value of an earlier Init, so a later artifact that is not the local host gets no
  // default path.
  homeDir.clear();
  auto cfg = artifact ? artifact->GetConfig() : nullptr;
  if (cfg && cfg->ResourceType == sbomclient::kLocalhost) {
    auto home = getHomeDirOnRunningEnv();
    if (home.ok()) {
      homeDir = *home;
    } else {
      // A missing home directory costs only the default path; Init still succeeds.
      logger::Debug(home.error());
    }
  }
  return {};
}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.Contains = {"go/pkg/mod/"}};
  return &rules;
}

bool FileScanner::selects(const std::string& path) const {
  static constexpr std::string_view kMod = "go/pkg/mod/";
  const auto mod = path.find(kMod);
  if (mod == std::string::npos) return false;
  // The cache's own download area; a module whose path holds the word
  // ("github.com/golang/groupcache") is a module like any other.
  const std::string_view below = std::string_view(path).substr(mod + kMod.size());
  if (below == "cache" || below.starts_with("cache/")) return false;
  // modulePattern also matches files within a module, so the nested form has to be ruled out.
  return !RE2::PartialMatch(path, nestedPattern()) && RE2::PartialMatch(path, modulePattern());
}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  if (homeDir.empty()) return {};
  std::string p = strutils::Join(homeDir, "go/pkg/mod/");
  auto info = kestrix::Stat(p);
  // Only a path known not to exist is dropped; after another stat error it is still returned.
  if (!info.ok() && info.error().Is(ErrNotExist())) return {};
  return {p};
}

}  // namespace kestrix::analyzers::filescanners::proglang::gomodcache

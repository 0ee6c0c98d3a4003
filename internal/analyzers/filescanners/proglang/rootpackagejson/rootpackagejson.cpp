/*
 * Decides whether a package.json stands alone, with nothing beside or above it that already
 * accounts for it. Tests on the path text run first, then a look at its own directory, then a
 * climb through the parents that asks what each one's locks and workspaces cover. The answers are
 * kept per directory in covered_, which Init empties so that none outlives the artifact it was
 * read from.
 */
#include "internal/analyzers/filescanners/proglang/rootpackagejson/rootpackagejson.h"

#include <algorithm>

#include "internal/analyzers/filescanners/proglang/installed/installed.h"
#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::rootpackagejson {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

namespace {

constexpr const char* kLocks[] = {"package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml", "yarn.lock"};
// Directories above a package.json looked at, at most.
constexpr int kMostLevels = 64;

// The added slash keeps siblings apart: with root "/srv/app", "/srv/app/web" is within and
// "/srv/application" is not. The root "/" needs its own case, since "//" begins no cleaned path.
bool within(const std::string& root, const std::string& path) {
  return path == root || root == "/" || path.starts_with(root + "/");
}

}  // namespace

Error FileScanner::Init(artifacts::Artifact& a, FileListView f) {
  covered_.clear();
  return FileScannerBase::Init(a, std::move(f));
}

const std::set<std::string>& FileScanner::coveredBy(const std::string& dir) const {
  // The empty set is stored before any work is done, so a directory that covers nothing is
  // remembered too. Map entries do not move, so the returned reference stays good while other
  // directories are added.
  auto [it, fresh] = covered_.try_emplace(dir);
  if (!fresh) return it->second;
  std::vector<std::string> locks;
  for (const char* lock : kLocks) {
    std::string p = strutils::Join(dir, lock);
    if (artifact->Stat(p).ok()) locks.push_back(std::move(p));
  }
  // Installed packages alone are enough for the workspace declaration to count; with no lock
  // either, the directory covers nothing.
  if (locks.empty() && !javascript::HasNodeModulesInSameDir(*artifact, strutils::Join(dir, "package.json"))) {
    return it->second;
  }
  namespace js = packageCollectors::proglang::javascript;
  const packageCollectors::proglang::Environment env{.Target = artifact};
  for (auto& w : js::DeclaredWorkspaces(*artifact, env, dir)) it->second.insert(strutils::Clean(w));
  for (const auto& lock : locks) it->second.merge(js::LockFolders(*artifact, env, lock));
  return it->second;
}

bool FileScanner::coveredFromAbove(const std::string& path) const {
  const std::string folder = strutils::Clean(dirName(path));
  // Above the target's own roots lies what was not asked for.
  std::vector<std::string> roots;
  if (const auto* scoped = dynamic_cast<const artifacts::RootScoped*>(artifact)) {
    for (const auto& r : scoped->ScanRoots()) {
      if (!r.empty()) roots.push_back(strutils::Clean(r));
    }
  }
  // The climb begins at the folder's parent. For "/r/packages/a/package.json" with root "/r" it
  // asks "/r/packages", then "/r", and stops at "/", which is outside the root.
  std::string up = folder;
  for (int level = 0; level < kMostLevels; ++level) {
    std::string parent = strutils::Dir(up);
    if (parent == up) break;
    up = std::move(parent);
    if (!roots.empty() && std::none_of(roots.begin(), roots.end(), [&](const std::string& r) { return within(r, up); })) {
      break;
    }
    if (coveredBy(up).contains(folder)) return true;
  }
  return false;
}

bool FileScanner::hasOtherArtifactsInSameLevel(const std::string& path) const {
  if (javascript::HasNodeModulesInSameDir(*artifact, path)) return true;
  std::string dir = dirName(path);
  for (const char* lock : kLocks) {
    if (artifact->Stat(strutils::Join(dir, lock)).ok()) return true;
  }
  return false;
}

bool FileScanner::isValidPackageJsonFile(const std::string& path) const {
  return baseName(path) == "package.json" && !RE2::PartialMatch(path, javascript::NodeModulesPattern()) &&
         !installed::InsideInstalledPackage(path) && !hasOtherArtifactsInSameLevel(path) && !coveredFromAbove(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::rootpackagejson

// Locating a pom's ancestors among the target's files and gathering the
// properties they define.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

namespace {

// The path with its symbolic links resolved on the local file system, cleaned.
Result<std::string> evalSymlinks(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return PathError("lstat", path, errno);
  return strutils::Clean(buf);
}

// The resolved form, or the path itself when it cannot be resolved.
std::string resolvedOrSelf(const std::string& path) {
  auto r = evalSymlinks(path);
  return r.ok() ? *r : path;
}

bool lexicallyWithin(const std::string& root, const std::string& path) {
  std::string r = strutils::Clean(root);
  if (r == "/" || r == path) return r == "/" ? strutils::IsAbs(path) : true;
  return path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/';
}

}  // namespace

bool PackageCollector::withinTarget(const std::string& path) const {
  const auto* scoped = dynamic_cast<const artifacts::RootScoped*>(artifact);
  if (scoped == nullptr) return true;
  std::string p = strutils::Clean(path);
  for (const auto& root : scoped->ScanRoots()) {
    if (!root.empty() && lexicallyWithin(root, p)) return true;
  }
  return false;
}

std::pair<std::string, std::string> PackageCollector::resolveParentPOMPath(const std::string& directory,
                                                                           VisitedSet& visited) {
  const std::string dir = strutils::Clean(directory);
  std::string resolvedDir = dir;
  if (auto r = evalSymlinks(dir); r.ok()) {
    resolvedDir = *r;
  } else {
    logger::Debugf("Could not resolve symlinks for %s: %v", directory, r.error());
  }
  if (visited.count(resolvedDir)) {
    logger::Debugf("Skipping already visited directory: %s (real path: %s)", directory, resolvedDir);
    return {};
  }
  visited.insert(resolvedDir);
  if (dir != resolvedDir) visited.insert(dir);

  const std::string childPom = strutils::Join(directory, "pom.xml");
  auto content = artifact->ReadFile(childPom);
  if (!content.ok()) return {};
  auto child = parsePOMXML(*content);
  if (!child.ok() || !child->Parent) return {};

  std::string rel(strutils::Trim(child->Parent->RelativePath));
  if (!rel.empty()) {
    if (!rel.ends_with("pom.xml")) rel = strutils::Join(rel, "pom.xml");
    const std::string parentPom = strutils::Clean(strutils::Join(directory, rel));
    const std::string parentDir = strutils::Dir(parentPom);
    const std::string resolvedParentPom = resolvedOrSelf(parentPom);
    const std::string resolvedParentDir = strutils::Dir(resolvedParentPom);
    const std::string resolvedChildPom = resolvedOrSelf(childPom);
    if (dir == parentDir || childPom == parentPom || resolvedDir == resolvedParentDir ||
        resolvedParentPom == resolvedChildPom) {
      logger::Debugf("Self-referencing parent detected in %s pointing to %s (real paths: %s -> %s)", childPom,
                     parentPom, resolvedChildPom, resolvedParentPom);
      return {};
    }
    if (visited.count(parentPom) || visited.count(resolvedParentPom) || visited.count(parentDir) ||
        visited.count(resolvedParentDir)) {
      logger::Debugf("Skipping already visited parent POM: %s (real path: %s)", parentPom, resolvedParentPom);
      return {};
    }
    if (!withinTarget(parentPom)) {
      logger::Debugf("Not following parent POM %s of %s: it lies outside the scanned target", parentPom, childPom);
      return {};
    }
    return {parentDir, parentPom};
  }

  // No relative path: the nearest pom.xml above, up to the target's root.
  std::string previous = directory;
  std::string current = strutils::Dir(directory);
  std::set<std::string> tried;
  while (!current.empty() && current != previous && !tried.count(current)) {
    tried.insert(current);
    const std::string candidate = strutils::Join(current, "pom.xml");
    if (!withinTarget(candidate)) return {};
    if (artifact->ReadFile(candidate).ok()) {
      const std::string resolvedCandidate = resolvedOrSelf(candidate);
      const std::string resolvedCandidateDir = strutils::Dir(resolvedCandidate);
      if (visited.count(candidate) || visited.count(resolvedCandidate) || visited.count(current) ||
          visited.count(resolvedCandidateDir)) {
        logger::Debugf("Skipping already visited parent POM: %s (real path: %s)", candidate, resolvedCandidate);
        return {};
      }
      return {current, candidate};
    }
    previous = current;
    current = strutils::Dir(current);
  }
  return {};
}

void PackageCollector::collectParentProperties(const std::string& directory, PropertyMap& props,
                                               VisitedSet& visited) {
  std::string dir = directory;
  while (true) {
    auto [parentDir, parentPom] = resolveParentPOMPath(dir, visited);
    if (parentPom.empty()) return;
    const std::string cleaned = strutils::Clean(parentPom);
    if (visited.count(cleaned)) {
      logger::Debugf("Skipping already visited parent POM: %s", cleaned);
      return;
    }
    visited.insert(cleaned);
    auto content = artifact->ReadFile(parentPom);
    if (!content.ok()) {
      logger::Warnf("Parent pom.xml does not exist in %s: Defined by %s", parentPom, dir);
      return;
    }
    auto parent = parsePOMXML(*content);
    if (!parent.ok()) {
      logger::Warnf("Failed to parse parent pom.xml %s: %v", parentPom, parent.error());
      return;
    }
    if (!parent->GroupID.empty() && !parent->ArtifactID.empty() && !parent->Version.empty()) {
      std::string coordinates = parent->GroupID + ":" + parent->ArtifactID + ":" + parent->Version;
      props["parentCoordinates"] = coordinates;
      logger::Debugf("Collected parent coordinates: %s from %s", coordinates, parentPom);
    }
    for (const auto& [name, value] : parent->Properties.Entries) props.emplace(name, value);
    if (!parent->Parent) return;
    props.emplace("parentPackage",
                  parent->Parent->GroupID + ":" + parent->Parent->ArtifactID + ":" + parent->Parent->Version);
    dir = strutils::Dir(parentPom);
  }
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml

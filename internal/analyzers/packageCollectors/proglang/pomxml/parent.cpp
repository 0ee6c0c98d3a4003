// Locating a pom's ancestors among the target's files and gathering the
// properties they define.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

namespace {

bool lexicallyWithin(const std::string& root, const std::string& path) {
  std::string r = strutils::Clean(root);
  if (r == "/" || r == path) return r == "/" ? strutils::IsAbs(path) : true;
  return path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/';
}

}  // namespace

const Result<std::string>& PackageCollector::evalSymlinks(const std::string& path) {
  auto it = realPaths_.find(path);
  if (it != realPaths_.end()) return it->second;
  char buf[PATH_MAX];
  Result<std::string> r = ::realpath(path.c_str(), buf) == nullptr ? Result<std::string>(PathError("lstat", path, errno))
                                                                   : Result<std::string>(strutils::Clean(buf));
  return realPaths_.emplace(path, std::move(r)).first->second;
}

// The resolved form, or the path itself when it cannot be resolved.
std::string PackageCollector::resolvedOrSelf(const std::string& path) {
  const auto& r = evalSymlinks(path);
  return r.ok() ? *r : path;
}

const PackageCollector::PomFile& PackageCollector::pomFile(const std::string& path) {
  auto it = poms_.find(path);
  if (it != poms_.end()) return it->second;
  PomFile f;
  auto content = artifact->ReadFile(path);
  if (content.ok()) {
    f.content = std::move(*content);
  } else {
    f.readError = content.error();
  }
  return poms_.emplace(path, std::move(f)).first->second;
}

const Result<Project>* PackageCollector::parsedPom(const std::string& path) {
  (void)pomFile(path);
  PomFile& f = poms_.find(path)->second;
  if (f.readError) return nullptr;
  if (!f.parsed) {
    f.parsed = parsePOMXML(f.content);
    std::string().swap(f.content);
  }
  return &*f.parsed;
}

void PackageCollector::debug(std::string message) {
  if (recording_ != nullptr) recording_->emplace_back(false, message);
  logger::Debug(message);
}

void PackageCollector::warn(std::string message) {
  if (recording_ != nullptr) recording_->emplace_back(true, message);
  logger::Warn(message);
}

PropertyMap PackageCollector::inheritedProperties(const std::string& directory) {
  if (auto it = walks_.find(directory); it != walks_.end()) {
    for (const auto& [warning, text] : it->second.logs) {
      if (warning) {
        logger::Warn(text);
      } else {
        logger::Debug(text);
      }
    }
    return it->second.props;
  }
  Walk walk;
  VisitedSet visited;
  auto* outer = recording_;
  recording_ = &walk.logs;
  collectParentProperties(directory, walk.props, visited);
  recording_ = outer;
  if (outer != nullptr) outer->insert(outer->end(), walk.logs.begin(), walk.logs.end());
  return walks_.emplace(directory, std::move(walk)).first->second.props;
}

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
  if (const auto& r = evalSymlinks(dir); r.ok()) {
    resolvedDir = *r;
  } else {
    debug(Sprintf("Could not resolve symlinks for %s: %v", directory, r.error()));
  }
  if (visited.count(resolvedDir)) {
    debug(Sprintf("Skipping already visited directory: %s (real path: %s)", directory, resolvedDir));
    return {};
  }
  visited.insert(resolvedDir);
  if (dir != resolvedDir) visited.insert(dir);

  const std::string childPom = strutils::Join(directory, "pom.xml");
  const Result<Project>* child = parsedPom(childPom);
  if (child == nullptr || !child->ok() || !(*child)->Parent) return {};

  std::string rel(strutils::Trim((*child)->Parent->RelativePath));
  if (!rel.empty()) {
    if (!rel.ends_with("pom.xml")) rel = strutils::Join(rel, "pom.xml");
    const std::string parentPom = strutils::Clean(strutils::Join(directory, rel));
    const std::string parentDir = strutils::Dir(parentPom);
    const std::string resolvedParentPom = resolvedOrSelf(parentPom);
    const std::string resolvedParentDir = strutils::Dir(resolvedParentPom);
    const std::string resolvedChildPom = resolvedOrSelf(childPom);
    if (dir == parentDir || childPom == parentPom || resolvedDir == resolvedParentDir ||
        resolvedParentPom == resolvedChildPom) {
      debug(Sprintf("Self-referencing parent detected in %s pointing to %s (real paths: %s -> %s)", childPom,
                    parentPom, resolvedChildPom, resolvedParentPom));
      return {};
    }
    if (visited.count(parentPom) || visited.count(resolvedParentPom) || visited.count(parentDir) ||
        visited.count(resolvedParentDir)) {
      debug(Sprintf("Skipping already visited parent POM: %s (real path: %s)", parentPom, resolvedParentPom));
      return {};
    }
    if (!withinTarget(parentPom)) {
      debug(Sprintf("Not following parent POM %s of %s: it lies outside the scanned target", parentPom, childPom));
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
    if (readable(candidate)) {
      const std::string resolvedCandidate = resolvedOrSelf(candidate);
      const std::string resolvedCandidateDir = strutils::Dir(resolvedCandidate);
      if (visited.count(candidate) || visited.count(resolvedCandidate) || visited.count(current) ||
          visited.count(resolvedCandidateDir)) {
        debug(Sprintf("Skipping already visited parent POM: %s (real path: %s)", candidate, resolvedCandidate));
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
      debug(Sprintf("Skipping already visited parent POM: %s", cleaned));
      return;
    }
    visited.insert(cleaned);
    const Result<Project>* parsed = parsedPom(parentPom);
    if (parsed == nullptr) {
      warn(Sprintf("Parent pom.xml does not exist in %s: Defined by %s", parentPom, dir));
      return;
    }
    if (!parsed->ok()) {
      warn(Sprintf("Failed to parse parent pom.xml %s: %v", parentPom, parsed->error()));
      return;
    }
    const Project* parent = &**parsed;
    if (!parent->GroupID.empty() && !parent->ArtifactID.empty() && !parent->Version.empty()) {
      std::string coordinates = parent->GroupID + ":" + parent->ArtifactID + ":" + parent->Version;
      props["parentCoordinates"] = coordinates;
      debug(Sprintf("Collected parent coordinates: %s from %s", coordinates, parentPom));
    }
    for (const auto& [name, value] : parent->Properties.Entries) props.emplace(name, value);
    if (!parent->Parent) return;
    props.emplace("parentPackage",
                  parent->Parent->GroupID + ":" + parent->Parent->ArtifactID + ":" + parent->Parent->Version);
    dir = strutils::Dir(parentPom);
  }
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml

// Locating a pom's ancestors among the target's files and gathering the
// properties they define.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

namespace {

// The path must already be clean, as the root alone is cleaned here. Root "/app" holds "/app"
// itself and "/app/pom.xml", but not "/application/pom.xml", because the character after the
// prefix must be a slash.
bool lexicallyWithin(const std::string& root, const std::string& path) {
  std::string r = strutils::Clean(root);
  // The root "/" needs its own case: it already ends in the slash that the test below looks for
  // after the prefix.
  if (r == "/" || r == path) return r == "/" ? strutils::IsAbs(path) : true;
  return path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/';
}

}  // namespace

// Results are kept per path, failures included, so a path that cannot be resolved is not tried
// again until Init clears the map. The recursion climbs one folder at a time and ends at "/",
// which is resolved whole.
const Result<std::string>& PackageCollector::evalSymlinks(const std::string& path) {
  if (auto it = realPaths_.find(path); it != realPaths_.end()) return it->second.first;
  auto whole = [&]() -> std::pair<Result<std::string>, int> {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return {PathError("lstat", path, errno), errno};
    return {strutils::Clean(buf), 0};
  };
  // A clean absolute path is resolved from its resolved folder, one lstat
  // for its last element: the folders of a chain of poms are each other's
  // prefixes, and resolving each whole costs a call per element of it.
  std::pair<Result<std::string>, int> r = [&]() -> std::pair<Result<std::string>, int> {
    // Joining a resolved folder and a last element is right only for a clean absolute path. With a
    // last element of ".." the join would name the wrong place, so other paths go to realpath as
    // they are.
    if (path == "/" || !strutils::IsAbs(path) || cleaned(path) != path) return whole();
    const std::string parent = strutils::Dir(path);
    (void)evalSymlinks(parent);
    // The recursive call has just stored the parent, so this lookup finds it. It goes to the map
    // rather than using the returned result because the errno is needed too.
    const auto& [resolvedParent, parentErr] = realPaths_.find(parent)->second;
    // The parent's errno is passed down with this path's own name, so the message names the path
    // that was asked for.
    if (!resolvedParent.ok()) return {PathError("lstat", path, parentErr), parentErr};
    std::string at = *resolvedParent;
    // If "/app/web" resolves to "/data/web", then "/app/web/pom.xml" becomes "/data/web/pom.xml".
    // A parent of "/" already ends in a slash, and a second one would give an unclean path.
    if (at != "/") at += '/';
    at += strutils::Base(path);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return {PathError("lstat", path, errno), errno};
    // A link in the last element may lead anywhere, so the folder's resolved form no longer helps.
    if (S_ISLNK(st.st_mode)) return whole();
    return {std::move(at), 0};
  }();
  return realPaths_.emplace(path, std::move(r)).first->second.first;
}

const std::string& PackageCollector::cleaned(const std::string& path) {
  if (auto it = cleaned_.find(path); it != cleaned_.end()) return it->second;
  return cleaned_.emplace(path, strutils::Clean(path)).first->second;
}

// The resolved form, or the path itself when it cannot be resolved.
std::string PackageCollector::resolvedOrSelf(const std::string& path) {
  const auto& r = evalSymlinks(path);
  return r.ok() ? *r : path;
}

// Reads a file through the artifact at most once between two calls of Init. A failed read is
// stored as well, with its error, and callers tell the two apart by readError.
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

// Null means the file could not be read. A file that was read but not parsed comes back as a
// failed Result, so callers must test both.
const Result<Project>* PackageCollector::parsedPom(const std::string& path) {
  (void)pomFile(path);
  PomFile& f = poms_.find(path)->second;
  if (f.readError) return nullptr;
  if (!f.parsed) {
    f.parsed = parsePOMXML(f.content);
    // Swapping with an empty string gives the memory back. From here on the entry has its parsed
    // form and no text.
    std::string().swap(f.content);
  }
  return &*f.parsed;
}

// While a walk is being recorded, the message is both logged now and kept with the current step,
// so that a later use of the stored walk can log it again. The text is shared, so copying log
// entries does not copy strings.
void PackageCollector::debug(std::string message) {
  if (recording_ == nullptr) return logger::Debug(message);
  recording_->emplace_back(false, std::make_shared<const std::string>(std::move(message)));
  logger::Debug(*recording_->back().second);
}

void PackageCollector::warn(std::string message) {
  if (recording_ == nullptr) return logger::Warn(message);
  recording_->emplace_back(true, std::make_shared<const std::string>(std::move(message)));
  logger::Warn(*recording_->back().second);
}

// Goes from the given folder up through the tails, which is the order in which the steps first
// logged.
void PackageCollector::replay(const Walk& walk) {
  for (const Walk* w = &walk; w != nullptr; w = w->tail) {
    for (const auto& [warning, text] : w->logs) {
      if (warning) {
        logger::Warn(*text);
      } else {
        logger::Debug(*text);
      }
    }
  }
}

// Gives the properties a folder's pom inherits, walking the parents once and storing the walk.
// Each folder passed becomes a node with its own logs, its merged properties and a tail pointing
// to the next folder up. Poms that share ancestors therefore share those nodes, and the same
// messages appear as if each had walked the whole chain.
PropertyMap PackageCollector::inheritedProperties(const std::string& directory) {
  if (auto it = walks_.find(directory); it != walks_.end()) {
    replay(*it->second);
    return it->second->props;
  }
  auto* outer = recording_;
  const bool outerStop = visitedStop_;
  // Cleared so that it tells about this walk alone; the earlier value is put back once the walk is
  // over.
  visitedStop_ = false;
  VisitedSet visited;
  // One node per folder met, each with its own step's logs and properties.
  std::vector<std::pair<std::string, Walk>> steps;
  const Walk* rest = nullptr;
  std::string dir = directory;
  while (true) {
    if (!steps.empty()) {
      // The rest of the chain was walked from there before, to its end
      // without meeting a folder twice: the same walk, taken as it is.
      if (auto it = walks_.find(dir); it != walks_.end() && it->second->clean) {
        rest = it->second;
        recording_ = outer;
        replay(*rest);
        break;
      }
    }
    steps.emplace_back(dir, Walk{});
    // Set anew for every step, because adding to the vector can move its elements and leave the
    // previous pointer dangling.
    recording_ = &steps.back().second.logs;
    auto next = parentStep(dir, steps.back().second.props, visited);
    if (!next) break;
    dir = std::move(*next);
  }
  recording_ = outer;
  // A walk that met nothing twice holds the walk of each folder it passed.
  const bool clean = !visitedStop_ && (rest == nullptr || rest->clean);
  visitedStop_ = outerStop;
  const Walk* tail = rest;
  // Built from the farthest folder back, as each node needs its tail's merged properties. If /app
  // defines x=2 and /app/a defines x=1, a pom in /app/a/b gets x=1, because emplace keeps the
  // nearer value.
  for (auto i = steps.rbegin(); i != steps.rend(); ++i) {
    Walk& w = i->second;
    if (tail != nullptr) {
      for (const auto& [name, value] : tail->props) {
        if (name == "parentCoordinates") {
          w.props[name] = value;  // the farthest ancestor's
        } else {
          w.props.emplace(name, value);
        }
      }
    }
    w.tail = tail;
    w.clean = clean;
    // Both walks_ and the tails hold pointers to these nodes, so walkNodes_ must keep its elements
    // in place as it grows.
    const Walk* node = &walkNodes_.emplace_back(std::move(w));
    // The last turn of this loop is the starting folder, whose walk is stored even when it is not
    // clean. The others are stored only when clean.
    if (i + 1 == steps.rend() || clean) walks_.try_emplace(i->first, node);
    tail = node;
  }
  if (outer != nullptr) {
    for (const Walk* w = tail; w != nullptr; w = w->tail) outer->insert(outer->end(), w->logs.begin(), w->logs.end());
  }
  // The loop above always adds at least one step, so tail is not null here.
  return tail->props;
}

// An artifact that does not name scan roots sets no limit. One that does must have a non-empty
// root holding the path, so an empty list of roots admits nothing.
bool PackageCollector::withinTarget(const std::string& path) {
  const auto* scoped = dynamic_cast<const artifacts::RootScoped*>(artifact);
  if (scoped == nullptr) return true;
  const std::string& p = cleaned(path);
  for (const auto& root : scoped->ScanRoots()) {
    if (!root.empty() && lexicallyWithin(root, p)) return true;
  }
  return false;
}

// Finds the folder and pom of the parent declared by the pom.xml in the given folder; a pair of
// empty strings means the chain ends here. The folder is marked as visited under both its written
// and its resolved name, which is what stops a cycle running through symlinks. The paths worked
// out for a relativePath are kept in parentPaths_, while the visited checks are made afresh, since
// they depend on the current walk.
std::pair<std::string, std::string> PackageCollector::resolveParentPOMPath(const std::string& directory,
                                                                           VisitedSet& visited) {
  const std::string dir = cleaned(directory);
  std::string resolvedDir = dir;
  if (const auto& r = evalSymlinks(dir); r.ok()) {
    resolvedDir = *r;
  } else {
    debug(Sprintf("Could not resolve symlinks for %s: %v", directory, r.error()));
  }
  if (visited.count(resolvedDir)) {
    debug(Sprintf("Skipping already visited directory: %s (real path: %s)", directory, resolvedDir));
    visitedStop_ = true;
    return {};
  }
  visited.insert(resolvedDir);
  if (dir != resolvedDir) visited.insert(dir);

  auto [paths, fresh] = parentPaths_.try_emplace(directory);
  ParentPaths& pp = paths->second;
  if (fresh) pp.childPom = strutils::Join(directory, "pom.xml");
  const std::string& childPom = pp.childPom;
  const Result<Project>* child = parsedPom(childPom);
  if (child == nullptr || !child->ok() || !(*child)->Parent) return {};

  std::string rel(strutils::Trim((*child)->Parent->RelativePath));
  if (!rel.empty()) {
    if (!pp.relativeDone) {
      // A relativePath may name a folder. From "/app/web", ".." becomes "../pom.xml", and the
      // parent is "/app/pom.xml" in "/app".
      if (!rel.ends_with("pom.xml")) rel = strutils::Join(rel, "pom.xml");
      pp.parentPom = cleaned(strutils::Join(directory, rel));
      pp.parentDir = strutils::Dir(pp.parentPom);
      pp.resolvedParentPom = resolvedOrSelf(pp.parentPom);
      pp.resolvedParentDir = strutils::Dir(pp.resolvedParentPom);
      pp.resolvedChildPom = resolvedOrSelf(childPom);
      pp.within = withinTarget(pp.parentPom);
      pp.relativeDone = true;
    }
    const std::string& parentPom = pp.parentPom;
    const std::string& parentDir = pp.parentDir;
    const std::string& resolvedParentPom = pp.resolvedParentPom;
    const std::string& resolvedParentDir = pp.resolvedParentDir;
    const std::string& resolvedChildPom = pp.resolvedChildPom;
    // The walk moves by folders, so a parent in the child's own folder counts as the child itself.
    // This leaves visitedStop_ alone: the outcome is the same wherever the walk began, so the walk
    // can still be reused.
    if (dir == parentDir || childPom == parentPom || resolvedDir == resolvedParentDir ||
        resolvedParentPom == resolvedChildPom) {
      debug(Sprintf("Self-referencing parent detected in %s pointing to %s (real paths: %s -> %s)", childPom,
                    parentPom, resolvedChildPom, resolvedParentPom));
      return {};
    }
    // The set holds folders and pom files together, since parentStep and the dependency search add
    // the pom paths they follow.
    if (visited.count(parentPom) || visited.count(resolvedParentPom) || visited.count(parentDir) ||
        visited.count(resolvedParentDir)) {
      debug(Sprintf("Skipping already visited parent POM: %s (real path: %s)", parentPom, resolvedParentPom));
      visitedStop_ = true;
      return {};
    }
    if (!pp.within) {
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
    // The first candidate outside the target ends the search instead of being passed over.
    if (!withinTarget(candidate)) return {};
    if (readable(candidate)) {
      const std::string resolvedCandidate = resolvedOrSelf(candidate);
      const std::string resolvedCandidateDir = strutils::Dir(resolvedCandidate);
      if (visited.count(candidate) || visited.count(resolvedCandidate) || visited.count(current) ||
          visited.count(resolvedCandidateDir)) {
        debug(Sprintf("Skipping already visited parent POM: %s (real path: %s)", candidate, resolvedCandidate));
        visitedStop_ = true;
        return {};
      }
      return {current, candidate};
    }
    previous = current;
    current = strutils::Dir(current);
  }
  return {};
}

// Repeats parentStep with one property map and one visited set until the chain ends. Values
// already in props win over those of farther ancestors.
void PackageCollector::collectParentProperties(const std::string& directory, PropertyMap& props,
                                               VisitedSet& visited) {
  std::optional<std::string> dir = directory;
  while ((dir = parentStep(*dir, props, visited))) {
  }
}

// Takes one step up: adds the parent's properties to props and returns the parent's folder if that
// pom declares a parent of its own. Null ends the walk, though the last parent's properties may
// already have been added.
std::optional<std::string> PackageCollector::parentStep(const std::string& dir, PropertyMap& props,
                                                        VisitedSet& visited) {
  auto [parentDir, parentPom] = resolveParentPOMPath(dir, visited);
  if (parentPom.empty()) return std::nullopt;
  const std::string& cleanPom = cleaned(parentPom);
  if (visited.count(cleanPom)) {
    debug(Sprintf("Skipping already visited parent POM: %s", cleanPom));
    visitedStop_ = true;
    return std::nullopt;
  }
  visited.insert(cleanPom);
  const Result<Project>* parsed = parsedPom(parentPom);
  if (parsed == nullptr) {
    warn(Sprintf("Parent pom.xml does not exist in %s: Defined by %s", parentPom, dir));
    return std::nullopt;
  }
  if (!parsed->ok()) {
    warn(Sprintf("Failed to parse parent pom.xml %s: %v", parentPom, parsed->error()));
    return std::nullopt;
  }
  const Project* parent = &**parsed;
  if (!parent->GroupID.empty() && !parent->ArtifactID.empty() && !parent->Version.empty()) {
    std::string coordinates = parent->GroupID + ":" + parent->ArtifactID + ":" + parent->Version;
    // Assigned rather than emplaced, so each farther ancestor with full coordinates replaces the
    // nearer one's.
    props["parentCoordinates"] = coordinates;
    debug(Sprintf("Collected parent coordinates: %s from %s", coordinates, parentPom));
  }
  for (const auto& [name, value] : parent->Properties.Entries) props.emplace(name, value);
  if (!parent->Parent) return std::nullopt;
  // Emplaced, so this stays the parent declared by the nearest ancestor that has one.
  props.emplace("parentPackage",
                parent->Parent->GroupID + ":" + parent->Parent->ArtifactID + ":" + parent->Parent->Version);
  return parentDir;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml

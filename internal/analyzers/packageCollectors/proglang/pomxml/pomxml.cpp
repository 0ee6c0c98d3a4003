/*
 * Reports packages from pom.xml and DEPENDENCIES files arriving on the subscribed topic. For a
 * pom, the inherited properties are gathered first and the pom's own laid over them; the project,
 * its parent, its dependencies and its managed dependencies are then resolved against that map and
 * reported. Versions missing from a dependency are looked up in the pom's own management, in the
 * parents recorded so far and finally in the ancestors' poms. Parsed files, walks and recorded
 * parents are shared between poms until Init, so earlier poms can affect later lookups.
 */
#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/analyzers/packageCollectors/proglang/java/java.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/hostfs.h"
#include "internal/findings/findings.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

namespace {

// "1.2" is usable; an empty text or "${lib.version}" is not.
bool usableVersion(const std::string& v) { return !v.empty() && !HasPlaceholder(v); }

// Gives an empty string for an unknown name and leaves the map as it was.
std::string entry(const PropertyMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

std::shared_ptr<PackageCollector> NewPackageCollector() { return std::make_shared<PackageCollector>(); }

// Starts over for a new artifact: file contents, paths and parent versions kept from an earlier
// one would answer for the wrong files. walks_ points into walkNodes_, so the two have to be
// cleared together. The callback captures this collector, which must therefore live as long as the
// subscription can call it.
Error PackageCollector::Init(artifacts::Artifact& art) {
  artifact = &art;
  collectedParentPackages.clear();
  poms_.clear();
  realPaths_.clear();
  cleaned_.clear();
  walks_.clear();
  walkNodes_.clear();
  recordedAncestors_.clear();
  parentPaths_.clear();
  return art.SubscribeTopic(kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths,
                                           const PropertyList& props) { CollectFindings(scanner, paths, props); });
}

void PackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                       const PropertyList& props) {
  if (artifact == nullptr) return;
  for (const auto& path : paths) {
    // The end of the path decides how a file is read; a path with neither ending is passed over.
    if (path.ends_with("DEPENDENCIES")) {
      processStandaloneTransitiveDependenciesFile(scannerName, path, props);
    } else if (path.ends_with("pom.xml")) {
      processJavaPomXMLFile(scannerName, path, props);
    }
  }
}

void PackageCollector::processStandaloneTransitiveDependenciesFile(const std::string& scannerName,
                                                                   const std::string& path,
                                                                   const PropertyList& props) {
  auto content = artifact->ReadFile(path);
  if (!content.ok()) {
    logger::Warnf("Failed to read %s: %v", path, content.error());
    return;
  }
  auto triples = parseStandaloneDEPENDENCIESFile(*content);
  for (const auto& t : *triples) {
    // Such a file has no properties to resolve against, so an entry with a placeholder for its
    // version is skipped, as is one without a group or artifact.
    if (t.Group.empty() || t.Artifact.empty() || !usableVersion(t.Version)) continue;
    createFinding(t.Group, t.Artifact, t.Version, "", "", scannerName, path, props);
  }
}

void PackageCollector::processJavaPomXMLFile(const std::string& scannerName, const std::string& path,
                                             const PropertyList& props) {
  // Read and parsed once, whether met here or as another pom's parent.
  const Result<Project>* project = parsedPom(path);
  // Null stands for a failed read alone. A parse failure travels on inside the Result and is
  // logged by processPOMXML.
  if (project == nullptr) {
    logger::Warnf("Failed to read %s: %v", path, pomFile(path).readError);
    return;
  }
  processPOMXML(scannerName, path, *project, props);
}

// For text that has no file of its own to read, such as a pom taken from an archive. The result
// does not enter the cache of parsed poms.
void PackageCollector::processPOMXML(const std::string& scannerName, const std::string& path,
                                     const std::string& content, const PropertyList& props) {
  processPOMXML(scannerName, path, parsePOMXML(content), props);
}

// Builds the property map in order of growing precedence: inherited values first, then the pom's
// own, then the names derived from its parent and version. The map is a copy, so the additions do
// not reach the stored walk that other poms use.
void PackageCollector::processPOMXML(const std::string& scannerName, const std::string& path,
                                     const Result<Project>& project, const PropertyList& props) {
  if (!project.ok()) {
    logger::Warnf("Failed to parse %s: %v", path, project.error());
    return;
  }
  PropertyMap map = inheritedProperties(strutils::Dir(path));
  for (const auto& [name, value] : project->Properties.Entries) map[name] = value;
  if (project->Parent) {
    map["project.parent.version"] = project->Parent->Version;
    map["project.groupId"] = project->Parent->GroupID;
  }
  // Comes after the other entries because the version may itself refer to one: with revision=1.2,
  // "${revision}" gives project.version 1.2. An empty result leaves an inherited value standing.
  if (std::string v = resolvePlaceHolder(project->Version, map); !v.empty()) map["project.version"] = v;
  processProject(scannerName, path, *project, map, props);
}

// Reports the project, then its parent, then the dependencies, then the managed ones. A group or
// version the project leaves out is taken from its parent, as Maven inherits both.
void PackageCollector::processProject(const std::string& scannerName, const std::string& path,
                                      const Project& project, const PropertyMap& map, const PropertyList& props) {
  const auto& parent = project.Parent;
  std::string group = resolvePlaceHolder(project.GroupID, map);
  if (group.empty() && parent) group = resolvePlaceHolder(parent->GroupID, map);
  std::string version = resolvePlaceHolder(project.Version, map);
  if (version.empty() && parent) version = resolvePlaceHolder(parent->Version, map);
  // The project itself is reported only with a usable version. The parent below is reported
  // whatever its version resolves to.
  if (!group.empty() && !project.ArtifactID.empty() && usableVersion(version)) {
    createFinding(group, project.ArtifactID, version, "", "", scannerName, path, props);
  }

  if (parent) {
    std::string pg = resolvePlaceHolder(parent->GroupID, map);
    std::string pa = resolvePlaceHolder(parent->ArtifactID, map);
    std::string pv = resolvePlaceHolder(parent->Version, map);
    createFinding(pg, pa, pv, "", "", scannerName, path, props);
    // Must precede the dependencies, as processDependency looks here for versions. The key is
    // "group:artifact", and a later pom naming the same parent overwrites the value.
    collectedParentPackages[pg + ":" + pa] = pv;
  }

  for (const auto& dep : project.Dependencies) processDependency(scannerName, path, project, map, props, dep);

  for (const auto& dep : project.DependencyManagement.Dependencies) {
    std::string v = resolvePlaceHolder(dep.Version, map);
    // Unlike a plain dependency, a managed one without a usable version is left out, since
    // management by itself does not declare that the package is used.
    if (!usableVersion(v)) continue;
    std::string g = dep.GroupID == "${project.groupId}" ? entry(map, "project.groupId") : dep.GroupID;
    createFinding(resolvePlaceHolder(g, map), resolvePlaceHolder(dep.ArtifactID, map), v, dep.Scope, dep.Optional,
                  scannerName, path, props);
  }
}

// Resolves one declared dependency and reports it. A version written on the dependency wins; the
// other sources are asked only when it is empty, and the first one with an entry ends the search.
void PackageCollector::processDependency(const std::string& scannerName, const std::string& path,
                                         const Project& project, const PropertyMap& map, const PropertyList& props,
                                         const Dependency& dep) {
  std::string group = resolvePlaceHolder(dep.GroupID, map);
  std::string artifactId = resolvePlaceHolder(dep.ArtifactID, map);
  std::string version = resolvePlaceHolder(dep.Version, map);
  if (version.empty()) {
    // The pom's own management comes first, as Maven merges it over what is inherited.
    const Dependency* own = nullptr;
    for (const auto& m : project.DependencyManagement.Dependencies) {
      // Both sides are resolved before comparing, so an entry written with "${project.groupId}"
      // can match a dependency that spells the group out. The first match is taken.
      if (resolvePlaceHolder(m.GroupID, map) == group && resolvePlaceHolder(m.ArtifactID, map) == artifactId) {
        own = &m;
        break;
      }
    }
    if (own != nullptr) {
      // A matching entry ends the search even when its own version is empty.
      version = resolvePlaceHolder(own->Version, map);
    } else if (auto it = collectedParentPackages.find(group + ":" + artifactId); it != collectedParentPackages.end()) {
      version = it->second;
    } else if (auto g = collectedParentPackages.find(group); g != collectedParentPackages.end()) {
      // The bare group is a key written by addParentPackage. Once an ancestor such as
      // org.acme:parent:2.0 is recorded there, an org.acme dependency without a version gets 2.0.
      version = g->second;
    } else {
      // Each search needs its own set; folders left over from an earlier one would stop it at
      // once.
      VisitedSet visited;
      if (auto managed = getParentDependencyWithVisited(strutils::Dir(path), group, artifactId, visited, props)) {
        // The version found in an ancestor is resolved with the map of the pom being processed, so
        // that pom's own property values override inherited ones.
        version = resolvePlaceHolder(managed->Version, map);
      }
    }
  }
  // Without both parts there is no package to name, so nothing is reported.
  if (group.empty() || artifactId.empty()) return;
  // A version that stays empty or keeps a placeholder is managed where the
  // target does not reach (an imported bill of materials, a parent outside
  // it): the dependency is still declared, its version unresolved.
  if (!usableVersion(version)) version = dep.Version.empty() ? version : dep.Version;
  if (group == "${project.groupId}") group = entry(map, "project.groupId");
  createFinding(resolvePlaceHolder(group, map), resolvePlaceHolder(artifactId, map), version, dep.Scope,
                dep.Optional, scannerName, path, props);
}

// Climbs the parent chain and returns a copy of the first match, so the nearest ancestor wins. It
// follows the same path rules as the property walk but logs directly, because its messages belong
// to one dependency and are not replayed. Ancestors passed without a match have their own parents
// recorded on the way.
std::optional<Dependency> PackageCollector::getParentDependencyWithVisited(const std::string& directory,
                                                                           const std::string& group,
                                                                           const std::string& artifactId,
                                                                           VisitedSet& visited,
                                                                           const PropertyList& props) {
  std::string dir = directory;
  while (true) {
    auto [parentDir, parentPom] = resolveParentPOMPath(dir, visited);
    if (parentPom.empty()) return std::nullopt;
    const std::string& cleanPom = cleaned(parentPom);
    if (visited.count(cleanPom)) {
      logger::Debugf("Skipping already visited parent POM while searching for %s:%s: %s", group, artifactId,
                     cleanPom);
      return std::nullopt;
    }
    visited.insert(cleanPom);
    const Result<Project>* parsed = parsedPom(parentPom);
    if (parsed == nullptr) {
      logger::Warnf("Parent pom.xml does not exist in %s: Defined by %s", parentPom, dir);
      return std::nullopt;
    }
    if (!parsed->ok()) {
      logger::Warnf("Failed to parse parent pom.xml %s: %v", parentPom, parsed->error());
      return std::nullopt;
    }
    const Project* parent = &**parsed;
    auto matches = [&](const Dependency& d) { return d.GroupID == group && d.ArtifactID == artifactId; };
    // Management is searched before plain dependencies within each ancestor, and both before going
    // farther up.
    for (const auto& d : parent->DependencyManagement.Dependencies) {
      if (matches(d)) {
        logger::Debugf("Found dependency %s:%s in dependencyManagement of %s", group, artifactId, parentPom);
        return d;
      }
    }
    for (const auto& d : parent->Dependencies) {
      if (matches(d)) {
        logger::Debugf("Found dependency %s:%s in dependencies of %s", group, artifactId, parentPom);
        return d;
      }
    }
    if (!parent->Parent) return std::nullopt;
    const auto& gp = *parent->Parent;
    // Besides reporting the ancestor, this fills collectedParentPackages, so a later dependency
    // with the same group may be answered without another climb.
    addParentPackage(gp.GroupID + ":" + gp.ArtifactID + ":" + gp.Version, parentPom, props);
    dir = parentDir;
  }
}

// Records an ancestor's version under "group:artifact" and under the bare group, and reports it
// once for each combination of coordinates, declaring pom and property list.
void PackageCollector::addParentPackage(const std::string& coordinates, const std::string& declaringPom,
                                        const PropertyList& props) {
  auto parts = SplitAll(coordinates, ":");
  // The split must give exactly three parts: "org.acme:parent:1.0" passes, while a further colon
  // inside a part is refused with a warning.
  if (parts.size() != 3) {
    logger::Warnf("Invalid parent package format: %s", coordinates);
    return;
  }
  std::string group(parts[0]), artifactId(parts[1]);
  // Every pom below an ancestor meets it again: the same record, the same
  // finding (equal findings are one in the document), made once.
  std::string key = coordinates + "\n" + declaringPom;
  // The properties are part of the finding, so the same ancestor met with other properties is a
  // different record.
  for (const auto& p : props) key.append("\n").append(p.Name).append("=").append(p.Value);
  auto [recorded, fresh] = recordedAncestors_.try_emplace(std::move(key));
  if (fresh) {
    // The version may be a placeholder, so it is resolved with what the declaring pom's folder
    // inherits. This is done on the first meeting and the result kept in the record.
    const PropertyMap map = inheritedProperties(strutils::Dir(declaringPom));
    recorded->second = resolvePlaceHolder(parts[2], map);
  }
  const std::string& version = recorded->second;
  // Written on repeated meetings too, because another pom may have put a different version under
  // these keys in between.
  collectedParentPackages[group + ":" + artifactId] = version;
  collectedParentPackages[group] = version;
  if (fresh) createFinding(group, artifactId, version, "", "", collectorName, declaringPom, props);
}

// Every finding of this collector is built and pushed here. An unresolved version is still
// reported, with its text kept as UnresolvedText; scope and optional are passed as qualifiers even
// when empty.
void PackageCollector::createFinding(const std::string& group, const std::string& artifactId,
                                     const std::string& version, const std::string& scope,
                                     const std::string& optional, const std::string& scannerName,
                                     const std::string& sourcePath, const PropertyList& props) {
  Package pkg{.Name = group + ":" + artifactId,
              .Version = version,
              .Resolved = java::IsResolvedVersion(version),
              .UnresolvedText = version,
              .PurlType = "maven",
              .PurlNamespace = group,
              .PurlName = artifactId,
              .Qualifiers = {{"scope", scope}, {"optional", optional}}};
  Environment env{scannerName, collectorName, props, artifact};
  auto f = BuildFinding(pkg, sourcePath, env);
  // The check takes the source path as well as the package, and the mark has to be added before
  // the finding is pushed.
  if (java::IsTransitiveDependency(sourcePath, artifactId, version)) {
    f->AppendComponentProperty({{properties::Prefixed("experimental:transitive_dependency"), "true"}});
  }
  artifact->PushPackageFinding({f});
}

// Tries the staged path on the host first and then inside the artifact. The first failure is
// silent; a warning appears only when both fail, and it carries the second error.
std::optional<std::string> ReadNestedPOM(artifacts::Artifact& art, const std::string& stagedPath) {
  auto content = artifacts::ReadHostFile(stagedPath);
  if (!content.ok()) content = art.ReadFile(stagedPath);
  if (!content.ok()) {
    logger::Warnf("Failed to read %s: %v", stagedPath, content.error());
    return std::nullopt;
  }
  return std::move(*content);
}

void CollectFindingsForNestedPOMText(artifacts::Artifact& art, const std::string& scannerName,
                                     const std::string& content, const PropertyList& props,
                                     const std::string& displayPath) {
  // A temporary collector starts with empty caches and no recorded parents, so versions seen in
  // other poms do not affect this one. Setting the artifact is enough, as nothing is subscribed.
  // The display path serves as the finding's source and as the starting folder for the parent
  // search.
  PackageCollector nested;
  nested.artifact = &art;
  nested.processPOMXML(scannerName, displayPath, content, props);
}

void CollectFindingsForNestedPOMInJAR(artifacts::Artifact& art, const std::string& scannerName,
                                      const std::string& stagedPath, const PropertyList& props,
                                      const std::string& displayPath) {
  auto content = ReadNestedPOM(art, stagedPath);
  // When the read failed, ReadNestedPOM has already logged it, so there is nothing more to do.
  if (content) CollectFindingsForNestedPOMText(art, scannerName, *content, props, displayPath);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml

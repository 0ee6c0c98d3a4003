#pragma once
// The "java-pom-xml" collector: Maven project files and DEPENDENCIES
// listings. Every pom yields the project, its declared parent, its
// dependencies and its managed dependencies; placeholders are resolved with
// the properties inherited along the parent chain, which is looked for only
// among the target's own files.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/proglang/pomxml/project.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

inline constexpr const char* kTopic = "EventNameFoundJavaPomXML";
inline constexpr const char* kCollectorName = "java-pom-xml";

// Paths (directories and parent poms) one walk of the parent chain has seen.
using VisitedSet = std::unordered_set<std::string>;

class PackageCollector : public analyzers::Collector {
 public:
  explicit PackageCollector(std::string collectorName = kCollectorName) : collectorName(std::move(collectorName)) {}

  Error Init(artifacts::Artifact& art) override;
  std::string GetCollectorType() const override { return collectorName; }
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;

  // The pom read from content stands at path (a pom of the target, or the
  // display path of one inside an archive).
  void processPOMXML(const std::string& scannerName, const std::string& path, const std::string& content,
                     const PropertyList& props);
  void processPOMXML(const std::string& scannerName, const std::string& path, const Result<Project>& project,
                     const PropertyList& props);

  // The parent pom of directory/pom.xml: by its relativePath, else the
  // nearest pom.xml above. Both empty when there is none to follow, when it
  // was seen before in this walk or when it lies outside the target.
  std::pair<std::string, std::string> resolveParentPOMPath(const std::string& directory, VisitedSet& visited);
  // Adds the ancestors' properties (nearest first wins), "parentCoordinates"
  // and "parentPackage" to props.
  void collectParentProperties(const std::string& directory, PropertyMap& props, VisitedSet& visited);

  // Versions of the parents recorded so far, by "group:artifact" and, for
  // ancestors met while looking for a managed version, by bare group.
  const std::map<std::string, std::string>& CollectedParentPackages() const { return collectedParentPackages; }

 private:
  friend void CollectFindingsForNestedPOMText(artifacts::Artifact&, const std::string&, const std::string&,
                                              const PropertyList&, const std::string&);

  void processStandaloneTransitiveDependenciesFile(const std::string& scannerName, const std::string& path,
                                                   const PropertyList& props);
  void processJavaPomXMLFile(const std::string& scannerName, const std::string& path, const PropertyList& props);
  void processProject(const std::string& scannerName, const std::string& path, const Project& project,
                      const PropertyMap& map, const PropertyList& props);
  void processDependency(const std::string& scannerName, const std::string& path, const Project& project,
                         const PropertyMap& map, const PropertyList& props, const Dependency& dep);
  std::optional<Dependency> getParentDependencyWithVisited(const std::string& directory, const std::string& group,
                                                           const std::string& artifactId, VisitedSet& visited,
                                                           const PropertyList& props);
  void addParentPackage(const std::string& coordinates, const std::string& declaringPom, const PropertyList& props);
  void createFinding(const std::string& group, const std::string& artifactId, const std::string& version,
                     const std::string& scope, const std::string& optional, const std::string& scannerName,
                     const std::string& sourcePath, const PropertyList& props);
  // Whether path lies inside the scanned target (always, for targets
  // without roots of their own).
  bool withinTarget(const std::string& path);

  // A pom of the target as read and parsed once per scan: a chain's poms
  // are met again by every pom below them, every dependency looked up and
  // every ancestor recorded.
  struct PomFile {
    Error readError;         // set when the file cannot be read
    std::string content;     // until parsed
    std::optional<Result<Project>> parsed;
  };
  const PomFile& pomFile(const std::string& path);
  // Whether the artifact can read path.
  bool readable(const std::string& path) { return !pomFile(path).readError; }
  // The parsed pom at path; null with readError set when it cannot be read.
  const Result<Project>* parsedPom(const std::string& path);
  // The path with its symbolic links resolved on the local file system,
  // cleaned; looked up once per scan.
  const Result<std::string>& evalSymlinks(const std::string& path);
  std::string resolvedOrSelf(const std::string& path);
  // strutils::Clean of path, once per scan.
  const std::string& cleaned(const std::string& path);
  // collectParentProperties of directory into a fresh map and visited set,
  // walked once per scan (a walk reaching a folder walked before to a clean
  // end takes that walk as its rest); a later call logs what the walk logged.
  PropertyMap inheritedProperties(const std::string& directory);
  void debug(std::string message);
  void warn(std::string message);

  artifacts::Artifact* artifact = nullptr;
  std::string collectorName;
  std::map<std::string, std::string> collectedParentPackages;
  std::unordered_map<std::string, PomFile> poms_;
  std::unordered_map<std::string, std::pair<Result<std::string>, int>> realPaths_;  // with the errno
  std::unordered_map<std::string, std::string> cleaned_;
  struct Walk {
    PropertyMap props;
    std::vector<std::pair<bool, std::shared_ptr<const std::string>>> logs;  // (warning, text)
    const Walk* tail = nullptr;  // the walk of the rest of the chain, logged after these
    // props: the whole walk's, this step's and the rest's
    bool clean = false;          // ended without meeting a folder or pom twice
  };
  // One step of collectParentProperties: the parent's folder when the
  // walk goes on from there.
  std::optional<std::string> parentStep(const std::string& dir, PropertyMap& props, VisitedSet& visited);
  void replay(const Walk& walk);
  std::deque<Walk> walkNodes_;
  std::unordered_map<std::string, const Walk*> walks_;
  // Ancestors recorded ("coordinates\ndeclaring pom") and their versions.
  std::unordered_map<std::string, std::string> recordedAncestors_;
  // A folder's step to its parent named by relativePath: the paths it
  // involves, worked out once (whatever has been visited).
  struct ParentPaths {
    std::string childPom;
    bool relativeDone = false;
    std::string parentPom, parentDir, resolvedParentPom, resolvedParentDir, resolvedChildPom;
    bool within = false;
  };
  std::unordered_map<std::string, ParentPaths> parentPaths_;
  std::vector<std::pair<bool, std::shared_ptr<const std::string>>>* recording_ = nullptr;  // the walk being recorded
  bool visitedStop_ = false;  // the walk being made stopped at something seen before
};

std::shared_ptr<PackageCollector> NewPackageCollector();

// One pom.xml copied out of a Java archive to stagedPath (a host file),
// reported as found at displayPath, with a record of its own.
void CollectFindingsForNestedPOMInJAR(artifacts::Artifact& art, const std::string& scannerName,
                                      const std::string& stagedPath, const PropertyList& props,
                                      const std::string& displayPath);
// The two halves of it, so that archives can be read apart from where their
// findings are recorded: the staged copy's text (nothing, after a warning,
// when it cannot be read), and the findings of that text.
std::optional<std::string> ReadNestedPOM(artifacts::Artifact& art, const std::string& stagedPath);
void CollectFindingsForNestedPOMText(artifacts::Artifact& art, const std::string& scannerName,
                                     const std::string& content, const PropertyList& props,
                                     const std::string& displayPath);

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml

#pragma once
// The "java-jar" collector: Java archives (found by name, with their SHA-1)
// and the Maven pom.properties records in the target and inside its
// archives. Nested archives are examined through temporary copies; pom.xml
// entries go to the pom.xml collector unless the run turns that off.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/proglang/jar/zipfile.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {

inline constexpr const char* kTopic = "EventNameFoundJarOrPomProps";
inline constexpr const char* kCollectorName = "java-jar";
// Archives inside archives are examined down to this many levels.
inline constexpr int kMaxNestingDepth = 8;

struct PomProperties {
  std::string Ver{};
  std::string GroupId{};
  std::string ArtifactId{};
  std::string Path{};    // display path
  std::string Parent{};  // display path of the archive holding the record
  std::string SHA1{};    // that archive's, once the record is known to describe it
  bool operator==(const PomProperties&) const = default;
};

struct Jar {
  std::string Name{};
  std::string Ver{};
  std::string SHA1{};  // 40 lower-case hexadecimal digits
  std::string Path{};  // display path
  jar::PomProperties PomProperties{};
  bool HasPomProperties() const { return !PomProperties.ArtifactId.empty() || !PomProperties.GroupId.empty(); }
};

// The extension of the last path element from its last "." (".jar"), "" without one.
std::string Ext(const std::string& path);
// One of ".jar", ".par", ".war", ".ear", lower case only.
bool IsArchiveName(const std::string& path);
// Name and version from an archive's file name: "guava-31.1-jre.jar" gives
// ("guava", "31.1-jre"), "app.war" gives ("app", "").
std::pair<std::string, std::string> NameAndVersion(const std::string& fileName);
// The record of pom.properties text; never fails.
PomProperties ParsePomPropertiesText(std::string_view text);

class PackageCollector : public analyzers::Collector {
 public:
  explicit PackageCollector(std::string collectorName = kCollectorName) : collectorName(std::move(collectorName)) {}
  Error Init(artifacts::Artifact& art) override;
  std::string GetCollectorType() const override { return collectorName; }
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;

  struct Discovered {
    std::map<std::string, Jar> Archives;  // by display path
    std::vector<PomProperties> Records;
  };
  // Archives are read by a few workers; what they hold is gathered, and the
  // nested pom.xml findings recorded, in the order of paths.
  Discovered DiscoverPackages(const std::vector<std::string>& paths, const PropertyList& props);

 private:
  // What one path gives, with the text of each nested pom.xml (display
  // path, text) kept for recording after the workers are done.
  struct Found : Discovered {
    std::vector<std::pair<std::string, std::string>> Models;
  };
  void discoverOne(const std::string& path, const PropertyList& props, Found& out);
  // What one archive holds. openPath == displayPath for an archive of the
  // target, else openPath is a staged host copy. budget bounds the bytes
  // staged copies below it may take.
  void DecomposeJar(const std::string& openPath, const std::string& displayPath, const PropertyList& props,
                    int depth, std::int64_t budget, Found& out);
  Result<Jar> ParseJar(const std::string& openPath, const std::string& displayPath);
  // An archive of the target (openPath == displayPath) or a staged host copy.
  Result<std::shared_ptr<SizedReaderAt>> openArchive(const std::string& openPath, const std::string& displayPath);
  Result<std::unique_ptr<ZipFile>> GetNestedFiles(const std::string& openPath, const std::string& displayPath);
  void processJarFile(const std::string& path, const PropertyList& props, Found& out);
  void processPomFile(const std::string& path, Discovered& out);
  void CreateJarFinding(const std::string& scannerName, const Jar& jar, const PropertyList& props);
  void CreatePomFinding(const std::string& scannerName, const PomProperties& record, const PropertyList& props);
  bool shouldScanNestedPomXML() const;
  std::int64_t stagingLimit() const;

  artifacts::Artifact* art = nullptr;
  std::string collectorName;
};

std::shared_ptr<PackageCollector> NewPackageCollector();

// A fresh host file in the temporary directory holding the current entry of
// zip, named after the entry's base name; at most limit bytes.
Result<std::string> StageJavaFile(ZipFile& zip, const std::string& entryName, std::int64_t limit);
void removeStagedFile(const std::string& stagedPath);

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar

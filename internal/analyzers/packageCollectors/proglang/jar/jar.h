#pragma once
// The "java-jar" collector: Java archives (found by name, with their SHA-1)
// and the Maven pom.properties records in the target and inside its
// archives. Nested archives are examined through temporary copies; pom.xml
// entries go to the pom.xml collector unless the run turns that off.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/proglang/jar/zipfile.h"
#include "internal/common/context.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {

inline constexpr const char* kTopic = "EventNameFoundJarOrPomProps";
inline constexpr const char* kCollectorName = "java-jar";
// Archives inside archives are examined down to this many levels.
inline constexpr int kMaxNestingDepth = 8;
// The fewest entries the archives of one event may have opened.
inline constexpr std::int64_t kMinStagedEntries = 100000;

// What the nested archives of one event may take: the bytes of their staged
// copies and the entries opened for them, shared by every archive of the
// event, every level and every sibling, and by the workers reading them at
// once. Without it each copy had the whole bound again, and a small archive
// of archives of zeros wrote without end.
class StagingBudget {
 public:
  StagingBudget(std::int64_t bytes, std::int64_t entries)
      : bytes_(bytes), entries_(entries), bytesLeft_(bytes), entriesLeft_(entries) {}
  // False once the entries are spent.
  bool TakeEntry();
  // False once the bytes are spent.
  bool TakeBytes(std::int64_t n);
  std::int64_t Bytes() const { return bytes_; }
  std::int64_t Entries() const { return entries_; }
  // The bound that was passed, as "<n> bytes staged" or "<n> entries opened".
  std::string Passed() const;

 private:
  const std::int64_t bytes_;
  const std::int64_t entries_;
  std::atomic<std::int64_t> bytesLeft_;
  std::atomic<std::int64_t> entriesLeft_;
  std::atomic<bool> entriesPassed_{false};
};

// The bounds of the nested archives of archives of total bytes: the bytes
// by the archive unpacker's rule (100 times as many and at least 1 GiB,
// within the temporary directory's free space), the entries one per 100
// bytes and at least kMinStagedEntries.
StagingBudget StagingBudgetFor(std::int64_t totalArchiveBytes);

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
  // Bounds for the staging budget in place of StagingBudgetFor's (for tests);
  // 0 keeps that one's.
  void SetStagingBounds(std::int64_t bytes, std::int64_t entries) {
    boundBytes_ = bytes;
    boundEntries_ = entries;
  }

 private:
  // What one path gives, with the text of each nested pom.xml (display
  // path, text) kept for recording after the workers are done.
  struct Found : Discovered {
    std::vector<std::pair<std::string, std::string>> Models;
    bool Cut = false;  // the rest of the archive was left unexamined
  };
  // What the examination of one archive of the target shares down its levels.
  struct Walk {
    const Context& ctx;
    StagingBudget& budget;
    const std::string& outer;  // the archive of the target
  };
  void discoverOne(const std::string& path, const PropertyList& props, const Walk& w, Found& out);
  // What one archive holds. openPath == displayPath for an archive of the
  // target, else openPath is a staged host copy.
  void DecomposeJar(const std::string& openPath, const std::string& displayPath, const PropertyList& props,
                    int depth, const Walk& w, Found& out);
  // Leaves the rest of w.outer unexamined, with one warning.
  void cut(const Walk& w, Found& out);
  Result<Jar> ParseJar(const std::string& openPath, const std::string& displayPath);
  // An archive of the target (openPath == displayPath) or a staged host copy.
  Result<std::shared_ptr<SizedReaderAt>> openArchive(const std::string& openPath, const std::string& displayPath);
  Result<std::unique_ptr<ZipFile>> GetNestedFiles(const std::string& openPath, const std::string& displayPath);
  void processJarFile(const std::string& path, const PropertyList& props, const Walk& w, Found& out);
  void processPomFile(const std::string& path, Discovered& out);
  void CreateJarFinding(const std::string& scannerName, const Jar& jar, const PropertyList& props);
  void CreatePomFinding(const std::string& scannerName, const PomProperties& record, const PropertyList& props);
  bool shouldScanNestedPomXML() const;
  std::int64_t stagingLimit() const;

  artifacts::Artifact* art = nullptr;
  std::string collectorName;
  std::int64_t boundBytes_ = 0;
  std::int64_t boundEntries_ = 0;
};

std::shared_ptr<PackageCollector> NewPackageCollector();

// A fresh host file in the temporary directory holding the current entry of
// zip, named after the entry's base name; at most limit bytes, each piece
// taken from budget when one is given. The file is on ctx's clean-up list
// from the moment it exists, so a run that ends meanwhile (a signal, its
// deadline) removes it; once ctx is done nothing is staged.
Result<std::string> StageJavaFile(ZipFile& zip, const std::string& entryName, std::int64_t limit,
                                  const Context& ctx = *Context::Background(), StagingBudget* budget = nullptr);
// Removes a staged copy and takes it off ctx's clean-up list.
void removeStagedFile(const std::string& stagedPath, const Context& ctx = *Context::Background());

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar

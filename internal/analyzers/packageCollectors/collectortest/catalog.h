#pragma once
// The catalog tester: one call runs a collector over a fixture tree and
// compares what it pushed with the expected findings, as a set.
//
//   TEST(NpmLockCollector, Catalog) {
//     collectortest::ExpectCatalog(npmPackagelock::NewPackageCollector(), "EventNameFoundNPMPackageLock", {
//         {.Name = "scoped entry",
//          .Files = {{"/app/package-lock.json", R"({"lockfileVersion":3,"packages":{
//                       "node_modules/@babel/core":{"version":"7.22.5","dev":true}}})"}},
//          .Want = {{.Name = "@babel/core", .Version = "7.22.5",
//                    .PURL = "pkg:npm/%40babel/core@7.22.5?dev_dependency=true"}}},
//         {.Name = "bad version", .Files = {...}, .Want = {},
//          .Logs = std::vector<std::string>{"W:failed to parse /app/package-lock.json: ..."}},
//     });
//   }
//
// Every finding must carry the source properties (the event's scanner, the
// collector's name, the path it came from) and the event's properties; the
// tester checks and removes them, so Want lists only the properties beyond.
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/artifacts/imageconfig.h"
#include "internal/findings/findings.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::collectortest {

// One finding as a test sees it.
struct Finding {
  std::string Name{};
  std::string Version{};
  std::string PURL{};  // canonical text; "" for none
  // Properties besides the source and event properties, in order.
  std::vector<properties::Property> Properties{};
  // The source path; compared only when an expected finding of the case
  // names one.
  std::string Path{};
  std::vector<std::string> Licenses{};  // the licence texts as appended
  std::vector<Finding> Nested{};
  std::string Type = "library";
  // The scanner property when it is not the event's scanner (findings a
  // collector reports on its own account); "" for the event's.
  std::string Scanner{};
  bool operator==(const Finding&) const = default;
};
void PrintTo(const Finding& f, std::ostream* os);

// One Dockerfile check result as a test sees it; the check's name is
// checked against the collector's.
struct DockerResult {
  std::string EnrichmentID{};
  std::string Lines{};
  std::string File{};
  bool operator==(const DockerResult&) const = default;
};
void PrintTo(const DockerResult& d, std::ostream* os);

// One certificate finding as a test sees it (names in their RFC 2253 form,
// times as the document writes them).
struct CertificateResult {
  std::string Name{};
  std::string Path{};
  std::string Subject{};
  std::string Issuer{};
  std::string SignatureAlgorithm{};
  std::string NotValidBefore{};
  std::string NotValidAfter{};
  std::string EnrichmentID{};
  bool operator==(const CertificateResult&) const = default;
};
void PrintTo(const CertificateResult& c, std::ostream* os);

struct Case {
  std::string Name{};  // shown with every failure of the case
  // The fixture tree: target path -> content, written to a fresh folder.
  std::map<std::string, std::string> Files{};
  // Or a folder (e.g. KX_TESTDATA_DIR "/x") that stands for the target's "/".
  std::string Root{};
  // Runs on the host folder after Files are written (links, directories, modes).
  std::function<void(const std::string& hostRoot)> Setup{};
  // The event's paths; empty: every regular file of the tree, sorted.
  std::vector<std::string> Paths{};
  // When set, the tree is walked and this scanner picks and publishes the
  // paths instead.
  analyzers::FileScannerPtr Through{};
  std::string Scanner = "test-scanner";
  PropertyList Props{};  // the event's properties
  // Source paths findings may name besides the event's paths: entries
  // inside a published archive, an ancestor of a published file.
  std::vector<std::string> MoreSources{};
  std::vector<Finding> Want{};
  // When set: every line logged during the event, "<D|I|W|E>:<text>", in
  // order; the host folder of the tree is cut out of the texts.
  std::optional<std::vector<std::string>> Logs{};
  // Runs on the target before the collector's Init (facts, configuration).
  std::function<void(os::testartifact::TestArtifact&)> Target{};
  // Dockerfile and certificate findings expected, as sets (none by default).
  std::vector<DockerResult> WantDocker{};
  std::vector<CertificateResult> WantCertificates{};
  // When set, the target offers this image configuration, as a container
  // image does.
  std::shared_ptr<const artifacts::ImageConfigFile> ImageConfig{};
};

// Runs one case; gives the findings pushed, for checks beyond the table.
std::vector<findings::PackageFindingPtr> ExpectCatalog(const analyzers::CollectorPtr& collector,
                                                       const std::string& topic, const Case& c);
// Runs every case of a table, each on a fresh collector made by make.
void ExpectCatalog(const std::function<analyzers::CollectorPtr()>& make, const std::string& topic,
                   const std::vector<Case>& cases);

}  // namespace kestrix::analyzers::packageCollectors::collectortest

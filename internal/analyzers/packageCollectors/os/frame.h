#pragma once
// The frame every operating-system collector stands on. A collector is
//   - a parse function: (event, path) -> the findings of one package
//     database, or the error that made it unusable;
//   - one registration: its type, its scanner's topic and the words a
//     failure is logged in.
//
//   Result<Findings> parseDatabase(const Event& ev, const std::string& path);
//   CollectorPtr NewPackageCollector() {
//     return os::NewCollector("alpine-apk", kTopic, {.Warn = "failed to read apk database %s: %v"}, parseDatabase);
//   }
//
// The frame subscribes to the topic, takes the event's paths in order and
// pushes each path's findings in the order the parse gave them; a failure
// is one log line, and the frame goes on with the next path (a parse may
// also log a failure in words of its own and give no findings). A collector
// that keeps state (a probe, a test seam) derives from Collector and
// overrides Parse, and Prepare or BeginEvent where it needs them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/findinggenerator.h"
#include "internal/analyzers/packageCollectors/os/packagemetadata.h"
#include "internal/findings/findings.h"
#include "internal/packageurl/packageurl.h"

namespace kestrix::analyzers::packageCollectors::os {

using Findings = std::vector<findings::PackageFindingPtr>;

// What one event tells a parse function besides the path.
struct Event {
  artifacts::Artifact& Target;
  const std::string& ScannerName;
  const std::string& CollectorName;
  const PropertyList& Props;  // the analysis pass's extra properties

  // The generator of the findings read from path: the event's names and
  // properties, the target's facts, the files each package owns, and the
  // packages of the running kernel among them, followed through kernelDeps
  // (record name -> its dependency text) to the packages that depend on it.
  FindingGenerator Generator(const std::string& path, ArtifactMap owned,
                             const std::map<std::string, std::string>& kernelDeps = {}) const;

  // An "application" finding of name at version, with its package URL, the
  // source properties (scanner, collector), path and the event's properties.
  findings::PackageFindingPtr NewFinding(const std::string& name, const std::string& version,
                                         packageurl::PackageURLPtr purl, const std::string& path) const;
};

enum class Keep { All, Valid };

// The finding of each package through gen, in order; Keep::Valid drops a
// package without a name or a version.
template <class P>
Findings FindingsOf(const FindingGenerator& gen, const std::vector<P>& pkgs, Keep keep = Keep::All) {
  Findings out;
  out.reserve(pkgs.size());
  for (const auto& p : pkgs) {
    if (keep == Keep::Valid && !IsValidPackage(p.GetName(), p.GetVersion())) continue;
    out.push_back(gen.CreateNewPackageFinding(p));
  }
  return out;
}

// How a failed parse is logged.
struct Failures {
  // The Warn line, a format given the path and then the error ("%s", "%v");
  // a collector that reads the event itself gives only the error.
  std::string Warn{};
  // A file gone since its scanner announced it: the bare error at Debug.
  bool MissingAtDebug = false;
  // Every failure is the bare error at Debug.
  bool AtDebug = false;
  // The first failure ends the event (a scanner that announces one database).
  bool StopAtFirst = false;
};

// What a collector parses: each path of an event, or the event itself once
// (a collector whose scanner announces no file; Parse gets an empty path).
enum class Reads { EachPath, TheEvent };

class Collector : public analyzers::Collector {
 public:
  Collector(std::string collectorType, std::string topic, Failures failures, Reads reads = Reads::EachPath);
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) final;
  std::string GetCollectorType() const final { return collectorType_; }
  // Prepares, then subscribes to the topic; the subscription's error is returned.
  Error Init(artifacts::Artifact& artifact) final;
  const std::string& Topic() const { return topic_; }

 protected:
  // Called by Init before it subscribes; false leaves the collector
  // unsubscribed, so without findings.
  virtual bool Prepare(artifacts::Artifact&) { return true; }
  // Called once for every event, before its paths.
  virtual void BeginEvent(const Event&) {}
  virtual Result<Findings> Parse(const Event& ev, const std::string& path) = 0;

 private:
  // Parses one path and pushes its findings; false after a failure.
  bool collect(const Event& ev, const std::string& path);
  void logFailure(const std::string& path, const Error& err) const;

  artifacts::Artifact* target_ = nullptr;  // set by Init; outlives the collector
  std::string collectorType_;
  std::string topic_;
  Failures failures_;
  Reads reads_;
};

using ParseFunc = std::function<Result<Findings>(const Event& ev, const std::string& path)>;

// A collector that is its parse function alone.
std::shared_ptr<Collector> NewCollector(std::string collectorType, std::string topic, Failures failures,
                                        ParseFunc parse);

}  // namespace kestrix::analyzers::packageCollectors::os

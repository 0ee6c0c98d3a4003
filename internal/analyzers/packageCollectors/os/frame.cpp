/*
 * Carries scanner events to a collector's parse and its findings on to the target artifact. Init
 * stores the target and subscribes; each event then reaches CollectFindings, which wraps it in an
 * Event and calls collect for each path, or once for the event itself. collect either pushes what
 * Parse returned or logs the error. Event also offers parse functions two ways to make findings: a
 * configured generator, or a single plain finding.
 */
#include "internal/analyzers/packageCollectors/os/frame.h"

#include "internal/analyzers/packageCollectors/os/runningkernel.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::os {

FindingGenerator Event::Generator(const std::string& path, ArtifactMap owned,
                                  const std::map<std::string, std::string>& kernelDeps) const {
  std::string kernelVersion = Target.GetKernelVersion();
  // The kernel lookup reads owned, so it has to run before the builder chain moves owned away;
  // likewise the dependents must be added before running is moved.
  auto running = FindRunningKernelPackages(owned, kernelVersion);
  PropagateToDependent(running, kernelDeps, kernelVersion);
  auto cfg = Target.GetConfig();
  // The generator copies path, names and properties but only points at Target's facts, so it may
  // outlive this Event but not the artifact. A missing config gives resource type 0.
  return NewFindingGeneratorBuilder()
      .WithProps(Props)
      .WithArtifactMap(std::move(owned))
      .WithRunningKernelPackages(std::move(running))
      .WithScannerName(ScannerName)
      .WithCollectorName(CollectorName)
      .WithSourcePath(path)
      .WithDistro(Target.GetOSCodeName())
      .WithSystemInfo(Target)
      .WithKernelVersion(kernelVersion)
      .WithResourceType(cfg ? cfg->ResourceType : 0)
      .WithOSType(Target.GetPlatform())
      .Build();
}

findings::PackageFindingPtr Event::NewFinding(const std::string& name, const std::string& version,
                                              packageurl::PackageURLPtr purl, const std::string& path) const {
  auto f = findingFactory::NewPackageFinding(name, "application");
  f->SetVersion(version);
  f->SetPURL(std::move(purl));
  f->AppendSourceAnalyzerProperties(ScannerName, CollectorName);
  f->AppendSourcePathProperty(path);
  f->AppendComponentProperty(Props);
  return f;
}

Collector::Collector(std::string collectorType, std::string topic, Failures failures, Reads reads)
    : collectorType_(std::move(collectorType)), topic_(std::move(topic)), failures_(std::move(failures)), reads_(reads) {}

Error Collector::Init(artifacts::Artifact& artifact) {
  // Set before Prepare and the subscription, because CollectFindings returns at once while the
  // target is null.
  target_ = &artifact;
  // A collector that declines is no error: Init still succeeds, and no event reaches it.
  if (!Prepare(artifact)) return {};
  return target_->SubscribeTopic(
      topic_, [this](const std::string& scanner, const std::vector<std::string>& paths, const PropertyList& props) {
        // The callback holds a bare this, so the collector must stay alive for as long as the
        // topic can deliver events.
        CollectFindings(scanner, paths, props);
      });
}

void Collector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                const PropertyList& props) {
  if (!target_) return;
  // The Event holds references to the arguments and is valid during this call alone; a hook or
  // parse must copy whatever it wants to keep.
  const Event ev{*target_, scannerName, collectorType_, props};
  BeginEvent(ev);
  if (reads_ == Reads::TheEvent) {
    // There is a single parse here, so its result has no next path to decide about, and any paths
    // in the event are ignored.
    collect(ev, std::string());
    return;
  }
  for (const auto& path : paths) {
    // Findings of earlier paths were already pushed and stay, even when a failure ends the event
    // here.
    if (!collect(ev, path) && failures_.StopAtFirst) return;
  }
}

bool Collector::collect(const Event& ev, const std::string& path) {
  auto found = Parse(ev, path);
  if (!found.ok()) {
    logFailure(path, found.error());
    return false;
  }
  // One push per file: the store takes its lock once, not per package.
  if (!found->empty()) target_->PushPackageFinding(std::move(*found));
  return true;
}

// AtDebug wins over everything; MissingAtDebug covers just errors that match "does not exist", so
// an unreadable format still warns. The number of arguments must fit the Warn text: path and error
// for a collector of paths, the error alone for a collector of the event.
void Collector::logFailure(const std::string& path, const Error& err) const {
  if (failures_.AtDebug || (failures_.MissingAtDebug && err.Is(ErrNotExist()))) {
    logger::Debug(err);
  } else if (reads_ == Reads::TheEvent) {
    logger::Warnf(failures_.Warn, err);
  } else {
    logger::Warnf(failures_.Warn, path, err);
  }
}

namespace {

// Adapts a plain function to the Parse hook. It leaves reads at its default, so the function is
// called once per path.
class funcCollector final : public Collector {
 public:
  funcCollector(std::string collectorType, std::string topic, Failures failures, ParseFunc parse)
      : Collector(std::move(collectorType), std::move(topic), std::move(failures)), parse_(std::move(parse)) {}

 protected:
  Result<Findings> Parse(const Event& ev, const std::string& path) override { return parse_(ev, path); }

 private:
  ParseFunc parse_;
};

}  // namespace

std::shared_ptr<Collector> NewCollector(std::string collectorType, std::string topic, Failures failures,
                                        ParseFunc parse) {
  return std::make_shared<funcCollector>(std::move(collectorType), std::move(topic), std::move(failures),
                                         std::move(parse));
}

}  // namespace kestrix::analyzers::packageCollectors::os

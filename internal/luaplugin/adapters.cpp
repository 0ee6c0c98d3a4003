/*
 * Connects Lua plug-ins to a scan's event flow. A scanner's ScanFiles runs discovery and publishes
 * the paths under topics; a collector subscribes to one topic in Init and runs the plug-in for
 * each delivered path. Packages pushed during such a call come back through a callback, wait in
 * pending_, and are handed over or dropped by settle when the call ends. Init must run first on
 * both classes, as it sets the artifact and the deadline. A plug-in that exceeds its budget is
 * closed and its adapter makes no further calls into it.
 */
#include "internal/luaplugin/adapters.h"

#include "internal/artifacts/runscoped.h"
#include "internal/common/format.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/properties/property.h"

namespace kestrix::luaplugin {
namespace {

// A plug-in that ran past a limit once is not called again in the scan:
// an endless loop or a growing table would cost the same on every file.
// Its interpreter is closed, so that what it holds is given back.
Error stopOnBudget(bool& stopped, plugin::luaPlugin& p, const Error& err, std::size_t dropped = 0) {
  // Other errors pass through unchanged and leave the plug-in in use, so one bad file does not end
  // its work.
  if (err.As<plugin::BudgetExceeded>() == nullptr) return err;
  stopped = true;
  p.Close();
  // Only the collector passes a count; the scanner's calls have no pushed packages to lose.
  if (dropped > 0) {
    return Errorf("%v; the %d packages it pushed in that call are dropped; the plugin is not called again in this scan",
                  err, dropped);
  }
  return Errorf("%v; the plugin is not called again in this scan", err);
}

// The run's deadline, for calls made where no context is handed in.
std::optional<Context::Clock::time_point> runDeadline(artifacts::Artifact* a) {
  // An artifact that is not run-scoped, or has no run context, yields no deadline instead of an
  // error.
  auto* scoped = dynamic_cast<artifacts::RunScoped*>(a);
  if (scoped == nullptr) return std::nullopt;
  auto ctx = scoped->RunContext();
  return ctx ? ctx->Deadline() : std::nullopt;
}

}  // namespace

Result<std::shared_ptr<LuaFileScanner>> NewLuaFileScanner(std::shared_ptr<plugin::DiscoveryPlugin> p,
                                                          std::shared_ptr<plugin::SharedSelection> selection) {
  auto s = std::make_shared<LuaFileScanner>();
  // The plug-in's answers are read once here and kept, so the scanner's getters need no call into
  // Lua. The first failure returns before p is moved into the scanner.
  ASSIGN_OR_RETURN(auto event, p->GetEventName(), _ << "failed to get event name from discovery plugin");
  ASSIGN_OR_RETURN(auto name, p->GetScannerName(), _ << "failed to get scanner name from discovery plugin");
  ASSIGN_OR_RETURN(auto desc, p->GetScannerDescription(), _ << "failed to get scanner description from discovery plugin");
  ASSIGN_OR_RETURN(auto groups, p->GetScannerGroups(), _ << "failed to get scanner groups from discovery plugin");
  s->eventName_ = event;
  s->name_ = name;
  s->description_ = desc;
  s->groups_ = groups;
  s->hasLocalhostFn_ = p->HasLocalhostScanPaths();
  s->plugin_ = std::move(p);
  s->selection_ = std::move(selection);
  return s;
}

// Keeps a plain pointer to the artifact, which must outlive the scanner's use of it. A plug-in
// that is already stopped still gives success here, with no fileless events.
Error LuaFileScanner::Init(artifacts::Artifact& artifact, analyzers::FileListView) {
  artifact_ = &artifact;
  if (selection_) selection_->Bind(artifact_);
  plugin_->SetArtifact(artifact_, selection_);
  plugin_->SetDeadline(runDeadline(artifact_));
  // A second Init must not keep the topics of the artifact before it.
  filelessEvents_.clear();
  if (stopped_) return {};
  auto events = plugin_->GetFilelessEvents();
  // A failure is logged and not returned: discovery by file can still go on unless the budget was
  // what failed.
  if (!events.ok()) {
    logger::Warnf(
        "Lua discovery plugin %s: get_fileless_events() failed: %v. Packages that are not described by a file will "
        "be missing from the SBOM",
        name_, stopOnBudget(stopped_, *plugin_, events.error()));
  } else {
    filelessEvents_.insert(events->begin(), events->end());
  }
  return {};
}

void LuaFileScanner::ScanFiles(const Context& ctx, const analyzers::PropertyList& props) {
  if (ctx.Err() || stopped_) return;
  // Replaces the run's deadline from Init with that of the context in hand.
  plugin_->SetDeadline(ctx.Deadline());
  auto raw = plugin_->DiscoverRaw();
  if (!raw.ok()) {
    logger::Warnf("Lua discovery plugin %s failed: %v", name_, stopOnBudget(stopped_, *plugin_, raw.error()));
    return;
  }
  // Topics that got real paths in this run; the fileless step below leaves them out.
  std::set<std::string> published;
  // A sequential result is one flat list for the scanner's own event; otherwise the result maps
  // topics to their paths.
  if (raw->sequential) {
    if (!raw->paths.empty()) {
      artifact_->PublishEvent(eventName_, name_, raw->paths, props);
      published.insert(eventName_);
    }
  } else {
    for (const auto& [topic, paths] : raw->events) {
      if (paths.empty()) continue;
      artifact_->PublishEvent(topic, name_, paths, props);
      published.insert(topic);
    }
  }
  for (const auto& topic : filelessEvents_) {
    // A fileless topic without files still gets one delivery, with an empty path, so its
    // collectors run. With fileless topics a and b and files found for a, only b gets the {""}
    // delivery.
    if (!published.count(topic)) artifact_->PublishEvent(topic, name_, {""}, props);
  }
}

std::size_t LuaFileScanner::ScannedListSize() const {
  return artifact_ != nullptr ? artifact_->GetFileList().size() : 0;
}

// Gives an empty list when the plug-in lacks the function, is stopped or fails, so callers see no
// error.
std::vector<std::string> LuaFileScanner::GetDefaultLocalhostScanFilepaths() {
  if (!hasLocalhostFn_ || stopped_) return {};
  auto paths = plugin_->GetLocalhostScanPaths();
  if (!paths.ok()) {
    logger::Warnf("Lua discovery plugin %s: get_localhost_scan_paths() failed: %v", name_,
                  stopOnBudget(stopped_, *plugin_, paths.error()));
    return {};
  }
  return *paths;
}

Result<std::shared_ptr<LuaPackageCollector>> NewLuaPackageCollector(std::shared_ptr<plugin::CollectionPlugin> p) {
  auto c = std::make_shared<LuaPackageCollector>();
  ASSIGN_OR_RETURN(auto event, p->GetSubscribedEvent(), _ << "failed to get subscribed event from collection plugin");
  ASSIGN_OR_RETURN(auto name, p->GetCollectorName(), _ << "failed to get collector name from collection plugin");
  c->eventName_ = event;
  c->name_ = name;
  c->plugin_ = std::move(p);
  return c;
}

// The push callback and the deadline are set before the subscription, because a delivery runs
// Collect, which depends on both.
Error LuaPackageCollector::Init(artifacts::Artifact& artifact) {
  art_ = &artifact;
  // The collector outlives no scan: the loaders close before the artifact goes.
  plugin_->SetArtifactWithPushFn(art_, [this](const plugin::Package& pkg) {
    // Lua hands over just the package. The file, scanner and properties it belongs to come from
    // the fields that CollectFindings sets before the call.
    pushFinding(currentFile_, currentScanner_, currentProps_, pkg);
  });
  plugin_->SetDeadline(runDeadline(art_));
  return art_->SubscribeTopic(eventName_, [this](const std::string& scanner, const std::vector<std::string>& paths,
                                                 const analyzers::PropertyList& props) {
    CollectFindings(scanner, paths, props);
  });
}

void LuaPackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                          const analyzers::PropertyList& props) {
  // Held for the whole delivery, since the current fields and the pending lists describe one call
  // at a time.
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& path : paths) {
    // An earlier path in this same list may have stopped the plug-in; the remaining paths are then
    // skipped.
    if (stopped_) return;
    currentFile_ = path;
    currentScanner_ = scannerName;
    currentProps_ = props;
    Error err = plugin_->Collect(path);
    // Runs after success as well as failure, and before the warning, which needs the number of
    // dropped packages.
    std::size_t dropped = settle(err);
    if (err) {
      // A delivery with no file is an event's.
      std::string what = path.empty() ? "event " + eventName_ : path;
      logger::Warnf("Lua collection plugin %s failed for %s: %v", name_, what,
                    stopOnBudget(stopped_, *plugin_, err, dropped));
    }
  }
  if (stopped_) return;
  // Finalize runs at the end of each delivery, not once per scan.
  if (plugin_->HasFinalize()) {
    // No single file stands behind a grouped package, so the path of the last Collect must not be
    // credited to it.
    currentFile_.clear();
    currentScanner_ = scannerName;
    currentProps_ = props;
    Error err = plugin_->Finalize();
    std::size_t dropped = settle(err);
    if (err) {
      logger::Warnf(
          "Lua collection plugin %s: finalize() failed: %v. Packages this collector groups across files will be "
          "missing from the SBOM",
          name_, stopOnBudget(stopped_, *plugin_, err, dropped));
    }
  }
}

// An ordinary error keeps what was pushed before it. With three packages pending, a budget error
// returns 3 and hands over none, while any other outcome hands over the three and returns 0.
std::size_t LuaPackageCollector::settle(const Error& err) {
  auto found = std::move(pending_);
  auto notes = std::move(pendingNotes_);
  // A moved-from vector has no promised content, so both are cleared explicitly for the next call.
  pending_.clear();
  pendingNotes_.clear();
  // Leaves before the notes are logged, as they speak of findings that will not appear.
  if (err.As<plugin::BudgetExceeded>() != nullptr) return found.size();
  for (const auto& note : notes) logger::Warn(note);
  if (!found.empty()) art_->PushPackageFinding(found);
  return 0;
}

namespace {
// A pushed name as a log line shows it: long ones cut, with their length.
std::string shownName(const std::string& name) {
  // A name of 120 bytes is shown whole; one of 500 shows its first 120 bytes and "... (500
  // bytes)".
  constexpr std::size_t kShown = 120;
  if (name.size() <= kShown) return name;
  return name.substr(0, kShown) + "... (" + std::to_string(name.size()) + " bytes)";
}
}  // namespace

packageurl::PackageURLPtr buildPURL(const plugin::Package& pkg) {
  if (pkg.PURLType == "none") return std::make_shared<packageurl::PackageURL>();
  // PURLName, when set, takes the place of the display name in the URL alone; the finding keeps
  // Name.
  auto purl = packageurl::NewPackageURL(pkg.PURLType, pkg.Namespace, pkg.PURLName.empty() ? pkg.Name : pkg.PURLName,
                                        pkg.Version);
  for (const auto& [k, v] : pkg.Qualifiers) purl->AddQualifier(k, v);
  return purl;
}

void LuaPackageCollector::appendProvenance(findings::PackageFinding& f, const std::string& file,
                                           const std::string& scanner, const plugin::Package& pkg) {
  // A registry package names its scanner and collector but gets no source path, and no note about
  // the lack of one.
  if (pkg.Provenance == "registry") {
    f.AppendComponentProperty({{properties::Prefixed("source_registry_scanner"), scanner},
                               {properties::SourcePackageCollectorName(), name_}});
    return;
  }
  f.AppendSourceAnalyzerProperties(scanner, name_);
  // Paths given by the plug-in replace the delivered file, which is just the fallback.
  std::vector<std::string> paths = pkg.SourcePaths;
  if (paths.empty() && !file.empty()) paths.push_back(file);
  if (paths.empty()) {
    // Queued and not logged at once, because the call may still exceed its budget and lose this
    // package.
    pendingNotes_.push_back(Sprintf(
        "Lua collection plugin %s pushed %q with no source path. The SBOM component will have no %s property. Set "
        "source_paths, or set provenance when the package does not come from a file",
        name_, shownName(pkg.Name), properties::SourcePathName()));
  }
  for (const auto& p : paths) f.AppendSourcePathProperty(p);
}

// Used for parents and nested children alike, so a child carries the same scanner and delivery
// properties. The delivery's properties are appended before the package's own.
findings::PackageFindingPtr LuaPackageCollector::buildFinding(const std::string& file, const std::string& scanner,
                                                              const analyzers::PropertyList& props,
                                                              const plugin::Package& pkg) {
  auto f = findingFactory::NewPackageFinding(pkg.Name, pkg.ComponentType);
  f->SetVersion(pkg.Version);
  f->SetPURL(buildPURL(pkg));
  appendProvenance(*f, file, scanner, pkg);
  f->AppendComponentProperty(props);
  if (plugin_->Label() == "custom") f->SetScope("optional");
  for (const auto& [k, v] : pkg.Properties) f->AppendComponentProperty({{k, v}});
  for (const auto& [k, v] : pkg.Hashes) f->AppendHash({{k, v}});
  return f;
}

void LuaPackageCollector::pushFinding(const std::string& file, const std::string& scanner,
                                      const analyzers::PropertyList& props, const plugin::Package& pkg) {
  auto parent = buildFinding(file, scanner, props, pkg);
  // Grandchildren stay nested under their child; the document shows one level.
  std::function<void(findings::PackageFinding&, const plugin::Package&)> nest = [&](findings::PackageFinding& to,
                                                                                  const plugin::Package& from) {
    for (const auto& child : from.Children) {
      auto c = buildFinding(file, scanner, props, child);
      // Fills the child with its own descendants before it is attached to its parent.
      nest(*c, child);
      to.AppendNestedPackage({c});
    }
  };
  nest(*parent, pkg);
  bool deep = false;
  // Looks one level down, which is enough: A holding B, which holds C, sets deep, while A holding
  // B and C side by side does not.
  for (const auto& child : pkg.Children) deep = deep || !child.Children.empty();
  if (deep) {
    pendingNotes_.push_back(Sprintf(
        "Lua collection plugin %s pushed %q with packages nested below its children; the SBOM lists only its direct "
        "children",
        name_, shownName(pkg.Name)));
  }
  // Only queued here; settle passes it to the artifact once the Lua call has ended.
  pending_.push_back(std::move(parent));
}

}  // namespace kestrix::luaplugin

/*
 * Turns RPM databases and Halvane inventories into package findings. Prepare stores the artifact,
 * BeginEvent derives the namespace, the live-patch detector and the local-host flag from it, and
 * Parse uses these for each path, so the calls must come in that order. A database is read from a
 * staged copy, and its headers give both the package records and the map of owned files.
 * Subscription and live-patch facts go to the artifact as properties instead of into the findings.
 */
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmcollector.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/os/platforms/platforms.h"
#include "internal/analyzers/packageCollectors/os/stagedfile.h"
#include "internal/common/context.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/rhelstatus/rhelstatus.h"
#include "internal/rpmdb/rpmdb.h"
#include "internal/rpmdb/sqlite3db.h"
#include "internal/strutils/ascii.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {

const std::string kSubscriptionEnabledProperty = properties::Prefixed("subscription:enabled");
const std::string kSubscriptionNameProperty = properties::Prefixed("subscription:name");
const std::string kSubscriptionLockedVersionProperty = properties::Prefixed("subscription:locked_version");
const std::string kLivePatchingEnabledProperty = properties::Prefixed("live_patching_enabled");
const std::string kLivePatchedCVEsProperty = properties::Prefixed("live_patched_cves");

namespace {

// Reads through the artifact's file view, which outlives the collector.
class rhelStatusProbe : public rhelStatusRetrieverInterface {
 public:
  explicit rhelStatusProbe(artifacts::FS& fs) : retriever_(rhelstatus::NewRHELStatusRetriever(fs)) {}
  Result<std::string> GetEUSRepoInfo() override { return retriever_.GetEUSRepoInfo(); }
  Result<std::string> GetLockedVersion() override { return retriever_.GetLockedVersion(); }

 private:
  rhelstatus::RHELStatusRetriever retriever_;
};

// One line per skipped header, so a wholly garbled database cannot flood the log.
constexpr std::size_t kDamagedHeaderLines = 10;

// Logs at most kDamagedHeaderLines entries one by one and sums up the rest: 13 damaged headers
// give ten lines and then "skipping 3 more".
void warnDamagedHeaders(const std::string& path, const std::vector<rpmdb::DamagedHeader>& damaged) {
  for (std::size_t i = 0; i < damaged.size() && i < kDamagedHeaderLines; ++i) {
    // An entry with a place stands for a damaged part of the database that may hold several
    // headers, so it is named by the place and not by a header number.
    if (!damaged[i].Place.empty()) {
      logger::Warnf("skipping damaged %s of rpm database %s and the headers on it: %v", damaged[i].Place, path,
                    damaged[i].Err);
      continue;
    }
    logger::Warnf("skipping damaged rpm header %d of %s: %v", damaged[i].Number, path, damaged[i].Err);
  }
  if (damaged.size() > kDamagedHeaderLines) {
    logger::Warnf("skipping %d more damaged rpm headers of %s", damaged.size() - kDamagedHeaderLines, path);
  }
}

// The returned reference is to a shared static detector, so the caller may keep its address.
const LiveKernelPatchingDetector& initializeLivePatchingDetector(const std::string& ns) {
  return ns == "pelnor" ? PelnorLinuxDetector() : NoOpDetector();
}

}  // namespace

// Compares only the end of the path, so the inventory is recognised below any root directory.
bool isHalvaneInventoryPath(const std::string& path) {
  return path.ends_with("halvane/application-inventory.json") || path.ends_with("halvane/inventory/application.json");
}

// A missing or null content key gives an empty list, while a value of the wrong type fails the
// whole inventory.
Result<std::vector<halvaneInventoryEntry>> parseHalvaneInventory(const std::string& text) {
  // With the last argument false the parser returns a discarded value on bad input instead of
  // throwing.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Error::New("invalid JSON");
  if (!doc.is_object()) return Error::New("the inventory is not a JSON object");
  std::vector<halvaneInventoryEntry> out;
  // The last of several keys matching without regard to case wins.
  const nlohmann::json* content = nullptr;
  // The JSON library keeps object keys sorted by default, so the last match is the last in byte
  // order and not in the text: "content" wins over "Content".
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (strutils::EqualFold(it.key(), "content")) content = &it.value();
  }
  if (!content || content->is_null()) return out;
  if (!content->is_array()) return Error::New("\"Content\" is not an array");
  for (const auto& item : *content) {
    if (item.is_null()) {
      // A null entry becomes a blank one, so the list keeps one element for each element of the
      // array.
      out.emplace_back();
      continue;
    }
    if (!item.is_object()) return Error::New("an inventory entry is not an object");
    halvaneInventoryEntry e;
    for (auto it = item.begin(); it != item.end(); ++it) {
      std::string k = strutils::ToLower(it.key());
      // Points at the member that the key fills, or is null for an unknown key. Unknown keys and
      // null values are passed over, which leaves the member empty.
      std::string* field = k == "name"           ? &e.Name
                           : k == "epoch"        ? &e.Epoch
                           : k == "version"      ? &e.Version
                           : k == "release"      ? &e.Release
                           : k == "architecture" ? &e.Architecture
                                                 : nullptr;
      if (!field || it.value().is_null()) continue;
      // Numbers are not converted: an epoch written as 2 instead of "2" is an error.
      if (!it.value().is_string()) return Errorf("inventory key %q is not a text", it.key());
      *field = it.value().get<std::string>();
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Keys have the form name@version-release, which the live-patching check relies on. Of two headers
// with the same key the later one replaces the earlier.
ArtifactMap buildArtifactsMap(const std::vector<rpmdb::PackageInfo>& headers) {
  ArtifactMap out;
  try {
    for (const auto& h : headers) {
      auto files = h.InstalledFileNames();
      if (!files.ok()) {
        // The package itself is still reported later from its header; only its file list is absent
        // from the map.
        logger::Warn("Error getting installed file names for package: ", h.Name, files.error());
        continue;
      }
      out[ArtifactKey(h.Name, versionRelease(h.Version, h.Release))] = std::move(*files);
    }
  } catch (const std::exception& ex) {
    // An exception ends the loop, but the entries gathered so far are still returned.
    logger::Warn("a panic occurred while getting installed files: ", ex.what());
  }
  return out;
}

PackageCollector::PackageCollector(std::string collectorType, std::chrono::milliseconds listPackageTimeout)
    // One unreadable database costs only itself: the later ones are still read.
    : Collector(std::move(collectorType), kTopic,
                {.Warn = "failed to collect RPM package findings: failed to read RPM DB: %s: %v"}),
      listPackageTimeout(listPackageTimeout),
      chooseDetector(initializeLivePatchingDetector) {}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return std::make_shared<PackageCollector>("rhel-rpm", kListPackageTimeout);
}

bool PackageCollector::Prepare(artifacts::Artifact& a) {
  // Only the address is kept, so the artifact must outlive the use of this collector. The later
  // steps dereference it without a check.
  art = &a;
  rhelStatusRetriever = std::make_shared<rhelStatusProbe>(a);
  return true;
}

void PackageCollector::addRHELSubscriptionMetadata() {
  if (!rhelStatusRetriever) return;
  // The two answers are independent, and a failed one just leaves out its own properties. The
  // enabled mark and the name both rest on the EUS answer, while the locked version is added even
  // without it.
  auto locked = rhelStatusRetriever->GetLockedVersion();
  auto eus = rhelStatusRetriever->GetEUSRepoInfo();
  if (eus.ok()) {
    art->AppendOSProperty({kSubscriptionEnabledProperty, "true"});
    art->AppendOSProperty({kSubscriptionNameProperty, *eus});
  }
  if (locked.ok() && !locked->empty()) art->AppendOSProperty({kSubscriptionLockedVersionProperty, *locked});
}

// Sets the state that Parse reads, and so has to run before the first path of an event.
void PackageCollector::BeginEvent(const Event&) {
  if (rhelstatus::IsRHELDistribution(art->GetOSName())) addRHELSubscriptionMetadata();
  ns = platforms::NewNamespaceResolver(*art).GetPURLNamespace();
  detector = &chooseDetector(ns);
  auto cfg = art->GetConfig();
  // A missing configuration counts as not local, which turns live-patch detection off.
  localhost = cfg && cfg->ResourceType == sbomclient::kLocalhost;
}

Result<Findings> PackageCollector::Parse(const Event& ev, const std::string& path) {
  if (isHalvaneInventoryPath(path)) return collectHalvaneFindings(ev, path);
  ASSIGN_OR_RETURN(std::vector<rpmdb::PackageInfo> headers, getRpmPackages(path));
  // With no headers there is nothing to report, and the live-patching check is skipped as well.
  if (headers.empty()) return Findings{};
  std::vector<RPMPackage> records = buildSourcePackageList(headers, ns);
  ArtifactMap installed = buildArtifactsMap(headers);
  // This has to come before the next line, which moves the map into the generator. The detector
  // reads the machine the program runs on, so its answer fits the target only when that is the
  // local host.
  if (localhost) processLivePatching(*detector, installed);
  return FindingsOf(ev.Generator(path, std::move(installed)), records, Keep::Valid);
}

// Everything that needs the database happens inside the callback, because the staged copy is gone
// once WithStagedFiles returns. The headers are moved out to the outer vector for that reason.
Result<std::vector<rpmdb::PackageInfo>> PackageCollector::getRpmPackages(const std::string& path) {
  std::vector<rpmdb::PackageInfo> out;
  // The log of an SQLite database is staged with it: its last transactions
  // may be there alone.
  Error err = WithStagedFiles(*art, path, rpmdb::SQLiteCompanionSuffixes(), [&](const std::string& local) -> Error {
    auto db = rpmdb::Open(local, /*privateFolder=*/true);
    RETURN_IF_ERROR(db);
    // The time limit starts after the database is open and covers only the listing.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), listPackageTimeout);
    std::vector<rpmdb::DamagedHeader> damaged;
    auto list = (*db)->ListPackagesWithContext(ctx, &damaged);
    // The context and the database are released before the result is checked, so a failed listing
    // releases them too.
    cancel();
    (void)(*db)->Close();
    RETURN_IF_ERROR(list);
    // Names the path in the target, since the staged copy's path would mean nothing to a reader of
    // the log.
    warnDamagedHeaders(path, damaged);
    out = std::move(*list);
    return {};
  });
  if (err) return err;
  return out;
}

// Failures are logged and never returned, so trouble with live patching does not cost the package
// findings.
void PackageCollector::processLivePatching(const LiveKernelPatchingDetector& d, const ArtifactMap& installed) {
  auto enabled = d.IsLivePatchingEnabled(installed);
  if (!enabled.ok()) {
    logger::Warn("Error checking live patching status: ", enabled.error());
    return;
  }
  if (!*enabled) return;
  // Added before the CVEs are read, so a failure there still leaves the fact that live patching is
  // on.
  art->AppendArtifactProperties({kLivePatchingEnabledProperty, "true"});
  auto cves = d.GetLivePatchedCVEs();
  if (!cves.ok()) {
    logger::Warn("Error getting live patched CVEs: ", cves.error());
    return;
  }
  // Without active patches the list property is left out rather than set to an empty text.
  if (cves->empty()) return;
  std::string joined;
  // The comma is put in only once there is text before it, so two CVEs give "A,B" with no comma at
  // either end.
  for (const auto& c : *cves) joined += (joined.empty() ? "" : ",") + c;
  art->AppendArtifactProperties({kLivePatchedCVEsProperty, joined});
}

// The inventory's failures are logged here: their lines name no path.
Findings PackageCollector::collectHalvaneFindings(const Event& ev, const std::string& path) {
  auto text = art->ReadFile(path);
  // An empty result is returned here instead of an error, so the collector does not log the same
  // failure again as an unreadable RPM database.
  if (!text.ok()) {
    logger::Warn("failed to read Halvane inventory: ", text.error());
    return {};
  }
  auto entries = parseHalvaneInventory(*text);
  if (!entries.ok()) {
    logger::Warn("failed to parse Halvane inventory: ", entries.error());
    return {};
  }
  std::vector<RPMPackage> records;
  records.reserve(entries->size());
  for (const auto& e : *entries) {
    RPMPackage p;
    p.Name = e.Name;
    p.Version = e.Version;
    p.Release = e.Release;
    p.CpuArch = e.Architecture;
    // An entry without an epoch gets "0".
    p.Epoch = e.Epoch.empty() ? "0" : e.Epoch;
    p.OSType = ns;
    records.push_back(std::move(p));
  }
  // The inventory lists no installed files, so the generator gets an empty map and the findings
  // carry no owned files from here.
  return FindingsOf(ev.Generator(path, {}), records, Keep::Valid);
}

}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector

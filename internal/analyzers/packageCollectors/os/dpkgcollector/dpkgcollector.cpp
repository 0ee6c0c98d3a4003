/*
 * Reads the dpkg status file, lays the journal over it and reports the installed packages grouped
 * under their source packages. Prepare has to come first, since it stores the artifact and file
 * view that the other steps use; BeginEvent then settles the Ubuntu Pro status at most once. Parse
 * gets two lists from getPackageLists: the grouped one becomes the findings, the plain one
 * supplies the dependency text. The paths each package owns are read from the info directory next
 * to the status file.
 */
#include "internal/analyzers/packageCollectors/os/dpkgcollector/dpkgcollector.h"

#include <algorithm>
#include <set>

#include "internal/analyzers/packageCollectors/os/linereader.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"
#include "internal/strutils/strutils.h"
#include "internal/ubuntuprostatus/ubuntuprostatus.h"

namespace kestrix::analyzers::packageCollectors::os::dpkgcollector {

const std::string kSubscriptionEnabledProperty = properties::Prefixed("subscription:enabled");
const std::string kSubscriptionNameProperty = properties::Prefixed("subscription:name");

namespace {

constexpr std::size_t kMaxListLine = 65536;
// dpkg folds its journal into the status file every few hundred records.
constexpr std::size_t kMaxJournalFiles = 10000;

// Names holding "/" or ".." would steer the copyright path elsewhere.
bool isSafePackageName(const std::string& name) {
  // The test for ".." covers the whole name, so "a..b" is refused too, and an empty name as well.
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// The source package of a group. When the record is the source's namesake
// binary, the component stands for that binary too and so carries its own
// version; otherwise it carries the source version of the group's key.
Package createSourcePackage(const Package& rec) {
  // Binaries stay empty here; buildSourcePackageList attaches them at its end. The source, its
  // version and its epoch are copied because the map key is computed again from this package and
  // must equal the key of the record.
  Package p;
  p.Name = rec.getSource();
  p.Source = rec.getSource();
  const bool namesake = rec.Name == p.Name;
  p.Version = namesake ? rec.Version : rec.getSourceVersion();
  p.Epoch = namesake ? rec.Epoch : rec.getSourceEpoch();
  p.SourceVersion = rec.getSourceVersion();
  p.SourceEpoch = rec.getSourceEpoch();
  p.CpuArch = rec.CpuArch;
  p.Licenses = rec.Licenses;
  return p;
}

// Used for the members of a group whose source package is dropped: each is then reported on its
// own, with no nested binaries.
Package createBinaryComponent(const Package& rec) {
  Package p;
  p.Source = rec.Source;
  p.Name = rec.Name;
  p.Version = rec.Version;
  p.CpuArch = rec.CpuArch;
  p.Epoch = rec.Epoch;
  p.SourceVersion = rec.SourceVersion;
  p.SourceEpoch = rec.SourceEpoch;
  p.Licenses = rec.Licenses;
  return p;
}

// installed: for each package name, whether any of its records (one per
// architecture) is installed. A removed record of one architecture must not
// take the group, and the installed namesake with it, from another.
bool shouldKeepSourcePackage(const Package& src, const std::map<std::string, bool>& installed) {
  // A source such as "glibc" need not have a binary of the same name. With no record there is
  // nothing that says it was removed, so it is kept.
  auto it = installed.find(src.Name);
  if (it == installed.end()) return true;
  return it->second;
}

// Reads through the artifact's file view, which outlives the collector.
class proStatusProbe : public ubuntuProStatusRetrieverInterface {
 public:
  explicit proStatusProbe(artifacts::FS& fs) : retriever_(ubuntuprostatus::NewUbuntuProStatusRetriever(fs)) {}
  Result<bool> IsProSubscription() override { return retriever_.IsProSubscription(); }

 private:
  ubuntuprostatus::UbuntuProStatusRetriever retriever_;
};

}  // namespace

UbuntuProStatusRetrieverFactory DefaultUbuntuProStatusRetrieverFactory() {
  return [](artifacts::FS& fs) -> UbuntuProStatusRetrieverPtr { return std::make_shared<proStatusProbe>(fs); };
}

PackageCollector::PackageCollector(std::string collectorType, std::string licenseFileDir,
                                   UbuntuProStatusRetrieverFactory factory)
    // The file was announced from the file list, so it exists unless it vanished.
    : Collector(std::move(collectorType), kTopic,
                {.Warn = "failed to read dpkg status file %s: %v", .MissingAtDebug = true}),
      licenseFileDir(std::move(licenseFileDir)),
      retrieverFactory(std::move(factory)) {}

std::shared_ptr<PackageCollector> NewPackageCollectorWithProStatus(UbuntuProStatusRetrieverFactory factory) {
  return std::make_shared<PackageCollector>("dpkg", "/usr/share/doc/", std::move(factory));
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewPackageCollectorWithProStatus(DefaultUbuntuProStatusRetrieverFactory());
}

// Keeps plain pointers to the artifact, so it must outlive their use in BeginEvent and Parse. An
// empty factory is allowed and leaves no probe.
bool PackageCollector::Prepare(artifacts::Artifact& a) {
  artifact = &a;
  fs = &a;
  ubuntuProStatusRetriever = retrieverFactory ? retrieverFactory(*fs) : nullptr;
  return true;
}

void PackageCollector::addUbuntuProSubscriptionMetadata() {
  // Set before the probe is asked, so that a failure is not retried with each event and the
  // properties are not appended twice.
  ubuntuProSubscriptionResolved = true;
  if (!ubuntuProStatusRetriever) {
    logger::Debug("failed to retrieve Ubuntu Pro subscription status: ", "no subscription probe available");
    return;
  }
  auto pro = ubuntuProStatusRetriever->IsProSubscription();
  if (!pro.ok()) {
    logger::Debug("failed to retrieve Ubuntu Pro subscription status: ", pro.error());
    return;
  }
  if (*pro) {
    artifact->AppendOSProperty({kSubscriptionEnabledProperty, "true"});
    artifact->AppendOSProperty({kSubscriptionNameProperty, "Pro"});
  }
}

void PackageCollector::BeginEvent(const Event&) {
  // While the OS name lacks "Ubuntu" the flag stays unset, and the next event looks at the name
  // again.
  if (!ubuntuProSubscriptionResolved && artifact->GetOSName().find("Ubuntu") != std::string::npos) {
    addUbuntuProSubscriptionMetadata();
  }
}

Result<Findings> PackageCollector::Parse(const Event& ev, const std::string& path) {
  // A status file that cannot be read ends the event here, before the info directory is touched.
  ASSIGN_OR_RETURN(PackageLists lists, getPackageLists(path));
  ArtifactMap owned = buildArtifactMap(path);
  // The dependencies come from the plain list because createSourcePackage does not copy Depends to
  // the grouped components.
  return FindingsOf(ev.Generator(path, std::move(owned), buildKernelDepsMap(lists.plain)), lists.grouped);
}

std::vector<std::string> PackageCollector::journalFiles(const std::string& statusPath) {
  std::vector<std::string> out;
  // For /var/lib/dpkg/status this is /var/lib/dpkg/updates.
  std::string dir = strutils::Join(strutils::Dir(statusPath), "updates");
  auto entries = fs->ReadDir(dir);
  if (!entries.ok()) {
    // A missing journal directory is an ordinary state and passes silently; other errors are
    // logged, and the status file is still used alone.
    if (!entries.error().Is(ErrNotExist())) logger::Warnf("failed to read the dpkg journal %s: %v", dir, entries.error());
    return out;
  }
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    // dpkg's own rule: only names of digits are records ("tmp.i" is one
    // being written).
    const std::string& n = e.Name;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    names.push_back(n);
  }
  // The order decides which record wins, as later files are applied over earlier ones. Names
  // compare as text, which equals number order for names of one width: "0009" comes before "0010".
  std::sort(names.begin(), names.end());
  // Cutting after the sort keeps the earliest records, so what is applied is an unbroken start of
  // the journal.
  if (names.size() > kMaxJournalFiles) {
    logger::Warnf("the dpkg journal %s holds %d records; applying the first %d", dir, names.size(), kMaxJournalFiles);
    names.resize(kMaxJournalFiles);
  }
  for (const auto& n : names) out.push_back(strutils::Join(dir, n));
  return out;
}

Result<std::vector<Package>> PackageCollector::readDatabase(const std::string& path) {
  // The same limit is passed for the status file and for each journal file; it is not a total over
  // all of them.
  const std::int64_t cap = artifacts::ReadCapOf(artifact->GetConfig().get()).Bytes;
  auto file = fs->Open(path);
  RETURN_IF_ERROR(file);
  auto stanzas = parseStanzas(**file, path, cap);
  (void)(*file)->Close();
  // Checked only after Close, so that the file is closed on a parse error too.
  RETURN_IF_ERROR(stanzas);
  std::vector<Package> db;
  applyStanzas(db, std::move(*stanzas), /*journal=*/false, path);
  // The journal dpkg keeps while it works: records not yet folded into
  // the status file, applied over it in name order as dpkg-query does.
  for (const auto& journal : journalFiles(path)) {
    // A journal file that fails to open or parse costs only its own records, whereas a failing
    // status file fails the whole read.
    auto jf = fs->Open(journal);
    if (!jf.ok()) {
      logger::Warnf("failed to read dpkg journal file %s: %v", journal, jf.error());
      continue;
    }
    auto records = parseStanzas(**jf, journal, cap);
    (void)(*jf)->Close();
    if (!records.ok()) {
      logger::Warnf("failed to read dpkg journal file %s: %v", journal, records.error());
      continue;
    }
    applyStanzas(db, std::move(*records), /*journal=*/true, journal);
  }
  // Validation comes last because it has to judge the records as the journal leaves them.
  return validRecords(std::move(db));
}

Result<PackageCollector::PackageLists> PackageCollector::getPackageLists(const std::string& path) {
  auto records = readDatabase(path);
  RETURN_IF_ERROR(records);
  auto cfg = artifact->GetConfig();
  // Licenses must be filled in before the grouping, which copies them into the components and
  // nested binaries. Without a configuration none are collected.
  if (cfg && cfg->ShouldCollectLicenses) {
    for (auto& r : *records) r.Licenses = getLicenses(r.Name);
  }
  PackageLists out;
  out.grouped = buildSourcePackageList(*records);
  // The move has to follow the grouping, which still reads these records.
  out.plain = std::move(*records);
  return out;
}

std::vector<std::string> PackageCollector::getLicenses(const std::string& packageName) {
  std::vector<std::string> out;
  if (!isSafePackageName(packageName)) {
    logger::Debugf("skipping copyright lookup of package %q: the name is not a plain file name", packageName);
    return out;
  }
  auto text = fs->ReadFile(licenseFileDir + packageName + "/copyright");
  if (!text.ok()) {
    logger::Debug(text.error());
    return out;
  }
  static const std::string kPrefix = "License:";
  for (const auto& line : strutils::SplitWithNewLine(*text)) {
    if (line.compare(0, kPrefix.size(), kPrefix) == 0) out.push_back(line.substr(kPrefix.size()));
  }
  return out;
}

std::vector<std::string> PackageCollector::getPackageArtifacts(const std::string& listPath) {
  std::vector<std::string> out;
  auto file = fs->Open(listPath);
  if (!file.ok()) return out;
  LineReader reader(**file, kMaxListLine);
  std::string line;
  for (;;) {
    auto more = reader.Next(line);
    if (!more.ok()) {
      logger::Warn("failed to scan file: ", listPath, ", error: ", more.error());
      // A list that fails halfway is dropped whole, so a package is not shown with only part of
      // its paths.
      out.clear();
      break;
    }
    if (!*more) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  (void)(*file)->Close();
  return out;
}

ArtifactMap PackageCollector::buildArtifactMap(const std::string& statusPath) {
  ArtifactMap out;
  std::string infoDir = strutils::Join(strutils::Dir(statusPath), "info");
  // Without the info directory the packages are still reported, only with no owned paths from
  // here.
  auto entries = fs->ReadDir(infoDir);
  if (!entries.ok()) {
    logger::Warn("failed to collect artifact: ", entries.error());
    return out;
  }
  static const std::string kExt = ".list";
  for (const auto& e : *entries) {
    const std::string& n = e.Name;
    // The length is tested first because the subtraction is unsigned and would wrap for a name
    // shorter than the extension. "libc6:amd64.list" passes and gives the key "libc6:amd64".
    if (n.size() < kExt.size() || n.compare(n.size() - kExt.size(), kExt.size(), kExt) != 0) continue;
    // "name:arch" for multi-arch packages, else "name": the finding
    // generator looks up the record's architecture first.
    std::string pkg = n.substr(0, n.size() - kExt.size());
    out[pkg] = getPackageArtifacts(strutils::Join(infoDir, n));
  }
  return out;
}

// Keyed by name alone: of several records with one name, the last with a non-empty Depends wins.
std::map<std::string, std::string> buildKernelDepsMap(const std::vector<Package>& records) {
  std::map<std::string, std::string> out;
  for (const auto& r : records) {
    if (!r.Depends.empty()) out[r.Name] = r.Depends;
  }
  return out;
}

// Works in two passes. The first creates one source component per key, in the order of first
// sight, and collects its binaries; the second decides which components stay. Take a source curl
// whose installed binaries are libcurl4 and then curl: libcurl4 creates the component curl with
// the source version and is nested in it, then the record curl gives the component its own
// version, epoch and architecture and is not nested.
std::vector<Package> buildSourcePackageList(const std::vector<Package>& records) {
  std::map<std::string, bool> lookup;
  // A new entry starts as false, and the OR turns it true once one record of that name is
  // installed, whatever the order of the architectures.
  for (const auto& r : records) lookup[r.Name] |= r.isInstalled();

  std::vector<Package> sources;
  // Holds positions, not pointers, because sources may move its elements as it grows.
  std::map<std::string, std::size_t> sourceAt;
  std::set<std::string> fromNamesake;
  std::map<std::string, std::vector<PackageMetadataPtr>> groups;
  // Points into records, which stays unchanged for the whole call, so the pointers remain valid.
  std::map<std::string, std::vector<const Package*>> members;
  for (const auto& r : records) {
    // Removed packages (config files left, purged) are never reported.
    if (!r.isInstalled()) continue;
    std::string key = r.getSourcePackageMapKey();
    const bool namesake = r.Name == r.getSource();
    if (!groups.count(key)) {
      sourceAt[key] = sources.size();
      sources.push_back(createSourcePackage(r));
      if (namesake) fromNamesake.insert(key);
      groups[key];
      members[key];
    } else if (namesake && fromNamesake.insert(key).second) {
      // The namesake binary met after another binary of its source: the
      // component stands for it, so it takes its version.
      Package& src = sources[sourceAt[key]];
      // The source version and epoch are left alone, since they describe the group and not this
      // binary.
      src.Version = r.Version;
      src.Epoch = r.Epoch;
      src.CpuArch = r.CpuArch;
      continue;
    } else if (namesake) {
      // The namesake of a second architecture is nested like the others.
      groups[key].push_back(std::make_shared<Package>(r));
      members[key].push_back(&r);
      continue;
    }
    if (r.isSourceDifferentFromPackageName()) {
      groups[key].push_back(std::make_shared<Package>(r));
      members[key].push_back(&r);
    }
  }

  std::vector<Package> result;
  std::set<std::string> kept;
  for (const auto& src : sources) {
    // Must give the same key as the record that opened the group, or its binaries would not be
    // found.
    std::string key = src.getSourcePackageMapKey();
    if (shouldKeepSourcePackage(src, lookup)) {
      result.push_back(src);
      kept.insert(key);
    } else {
      // Reached when the source's name belongs only to removed records. If "foo" is removed but
      // its sibling "libfoo" is installed, "foo" is not reported and "libfoo" stands by itself.
      for (const Package* b : members[key]) result.push_back(createBinaryComponent(*b));
    }
  }
  for (auto& p : result) {
    std::string key = p.getSourcePackageMapKey();
    // A binary reported by itself can share the key of its dropped source; testing kept stops it
    // from getting the whole group nested below it.
    if (kept.count(key)) p.setBinaries(groups[key]);
  }
  return result;
}

}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector

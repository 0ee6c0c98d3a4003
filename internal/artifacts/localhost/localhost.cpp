/*
 * Scans the host the program runs on and turns what it finds into an SBOM. Init stores the
 * configuration, the environment and the host's properties; PreProcess then checks the roots,
 * walks them and may take a process snapshot. Analyze runs the scanners, which can read their
 * files through GetScannerFileList; PostProcess removes duplicate findings and ties the rest to
 * running processes, and EncodeFindings writes the document. Each step uses members filled by the
 * ones before, so the order matters. The mutex guards the environment and the per-scanner lists.
 */
#include "internal/artifacts/localhost/localhost.h"

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/artifacts/envvars.h"
#include "internal/artifacts/hostfs.h"
#include "internal/artifacts/localhost/metadata/hostproperties.h"
#include "internal/common/environment.h"
#include "internal/common/format.h"
#include "internal/dirwalk/dirwalk.h"
#include "internal/exclusions/exclusions.h"
#include "internal/findings/findings.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"
#include "pkg/sbomclient/types.h"


namespace kestrix::artifacts::localhost {

namespace {

using sbomclient::NewKestrixError;
namespace errtype = sbomclient::errtype;

const std::string kRunningKernel = properties::Prefixed("running_kernel");
const std::string kKernelComponent = properties::Prefixed("kernel_component");
// Starts the name of each process property, and tagProcesses looks for the same prefix to
// recognise findings that already carry such properties.
const std::string kProcessPrefix = properties::Prefixed("host:process_id:");

std::vector<std::string> processEnvironment() { return UserEnvironment(); }

template <class F>
void visitDepthFirst(const std::vector<PackageFindingPtr>& list, const F& fn) {
  for (const auto& f : list) {
    fn(f);
    visitDepthFirst(f->GetNestedPackages(), fn);
  }
}

using processIndex = std::map<std::string, std::vector<const ProcessInfo*>>;

void appendProcessProperties(findings::PackageFinding& f, const ProcessInfo& p, std::set<std::int32_t>& seen) {
  // A process can match a finding through its source path and again through an artifact path; the
  // PID set lets it add its properties only once.
  if (!seen.insert(p.PID).second) return;
  const std::string prefix = kProcessPrefix + std::to_string(p.PID) + ":";
  std::vector<properties::Property> props;
  if (p.StartTime) props.push_back({prefix + "started_at", metadata::FormatTimestampISO8601(*p.StartTime)});
  props.push_back({prefix + "path", p.Path});
  f.AppendComponentProperty(props);
}

// Tags one finding and, by recursion, its nested packages. The path only selects candidate
// processes; equal file identities decide. The PID set is new for each finding, so a parent and a
// nested package that name the same executable both get the properties.
void tagFinding(const PackageFindingPtr& f, const processIndex& index, const PathCanonicalizer& canonical,
                const FileIdentifier& identify) {
  std::set<std::int32_t> seen;
  auto tagPath = [&](const std::string& path) {
    if (path.empty()) return;
    std::string at = canonical(path);
    auto it = index.find(at);
    // Looked up before identify is called, so files whose path no process reports cost no stat.
    if (it == index.end()) return;
    // The path the kernel reports is the one inside the process's own mount
    // namespace: it counts only when the process runs this very file.
    std::optional<metadata::FileIdentity> file = identify(at);
    if (!file) return;
    for (const ProcessInfo* p : it->second) {
      // A process whose executable could not be identified has no value here and never matches,
      // even when its path is equal.
      if (p->Executable && *p->Executable == *file) appendProcessProperties(*f, *p, seen);
    }
  };
  tagPath(f->GetPropertyValue(properties::SourcePathName()));
  // Copied: appending properties leaves the artifact paths alone, but the
  // loop must not depend on that.
  const std::vector<std::string> artifacts = f->GetArtifacts();
  for (const auto& a : artifacts) tagPath(a);
  for (const auto& nested : f->GetNestedPackages()) tagFinding(nested, index, canonical, identify);
}

}  // namespace

const std::vector<std::string>& DefaultScannerGroups() {
  static const std::vector<std::string> groups{"os", "programming-language-packages", "extra-ecosystems", "custom"};
  return groups;
}

// The closing slash makes prefix comparison stop at path elements: "/opt/app" becomes "/opt/app/",
// which matches "/opt/app/x" but not "/opt/application/x". The root "/" stays as it is and matches
// every absolute path.
std::string matchPrefix(const std::string& path) {
  std::string p = strutils::Clean(path);
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

// Marks kernel components whose version equals that of a finding already marked as running. Two
// passes are needed because a component may come before the finding that supplies the version.
void propagateRunningKernel(const std::vector<PackageFindingPtr>& findings) {
  std::set<std::string> running;
  visitDepthFirst(findings, [&](const PackageFindingPtr& f) {
    if (f->GetPropertyValue(kRunningKernel) == "true") running.insert(f->GetVersion());
  });
  if (running.empty()) return;
  visitDepthFirst(findings, [&](const PackageFindingPtr& f) {
    // Components already marked are passed over, so calling this again adds no second property.
    if (f->GetPropertyValue(kKernelComponent) == "true" && f->GetPropertyValue(kRunningKernel) != "true" &&
        running.count(f->GetVersion())) {
      f->AppendComponentProperty({{kRunningKernel, "true"}});
    }
  });
}

// Resolves links in the directory part only and keeps the last element: where /bin links to
// /usr/bin, "/bin/sh" becomes "/usr/bin/sh" even if sh is itself a link. Empty and relative paths
// come back unchanged. Copies of the returned function share one cache, which has no lock, so they
// must not run at the same time.
PathCanonicalizer HostDirectoryLinks() {
  // One resolution per directory: a package database names tens of
  // thousands of files in far fewer directories.
  auto cache = std::make_shared<std::unordered_map<std::string, std::string>>();
  return [cache](const std::string& path) -> std::string {
    if (path.empty() || path.front() != '/') return path;
    std::string clean = strutils::Clean(path);
    std::string dir = strutils::Dir(clean);
    if (dir == "/") return clean;
    auto it = cache->find(dir);
    if (it == cache->end()) {
      std::string resolved = dir;
      // When the directory cannot be resolved, its cleaned name is cached instead, so the failed
      // lookup is not repeated.
      if (char* real = ::realpath(dir.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
      }
      it = cache->emplace(dir, std::move(resolved)).first;
    }
    return strutils::Join(it->second, strutils::Base(clean));
  };
}

// Identifies a file by device and inode. stat follows links, so a link and its target give the
// same identity. Failures are cached as empty too, and later changes on disk go unseen for as long
// as the function lives.
FileIdentifier HostFileIdentities() {
  auto cache = std::make_shared<std::unordered_map<std::string, std::optional<metadata::FileIdentity>>>();
  return [cache](const std::string& path) -> std::optional<metadata::FileIdentity> {
    auto it = cache->find(path);
    if (it != cache->end()) return it->second;
    std::optional<metadata::FileIdentity> id;
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0) {
      id = metadata::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    cache->emplace(path, id);
    return id;
  };
}

void tagProcesses(const std::vector<PackageFindingPtr>& findings, const std::vector<ProcessInfo>& snapshot,
                  PathCanonicalizer canonical, FileIdentifier identify) {
  if (snapshot.empty()) return;
  for (const auto& f : findings) {
    for (const auto& p : f->GetProperties()) {
      // One tagged top-level finding ends the whole call, so a second run over the same findings
      // adds nothing twice.
      if (p.Name.rfind(kProcessPrefix, 0) == 0) return;
    }
  }
  if (!canonical) canonical = HostDirectoryLinks();
  if (!identify) identify = HostFileIdentities();
  processIndex index;
  for (const auto& p : snapshot) {
    // The index holds pointers into snapshot, which must stay unchanged until tagging is done. Its
    // keys go through the same canonical function as the finding paths, or the lookups would miss.
    // Several processes may share one path, hence the list.
    if (!p.Path.empty()) index[canonical(p.Path)].push_back(&p);
  }
  for (const auto& f : findings) tagFinding(f, index, canonical, identify);
}

ArtifactLocalhost::ArtifactLocalhost(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                     std::shared_ptr<EventBus> eventBus)
    : base::HostArtifact(std::move(analyzers), std::move(eventBus), nullptr), environFunc(processEnvironment) {}

std::shared_ptr<ArtifactLocalhost> NewArtifactLocalhost(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                                        std::shared_ptr<EventBus> eventBus) {
  return std::make_shared<ArtifactLocalhost>(std::move(analyzers), std::move(eventBus));
}

// cfg must not be null. Bad scanner settings or unknown system information end the scan here,
// while missing cloud metadata only logs a warning.
Error ArtifactLocalhost::Init(const Context& ctx, std::shared_ptr<config::Config> cfg) {
  setConfig(cfg);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces the whole list, so variables added with SetEnv before Init are lost. environFunc
    // runs under the mutex and must not call SetEnv or GetEnvVars, which take it too.
    environmentVars = ExtractEnvironmentVariables(environFunc ? environFunc() : std::vector<std::string>{});
  }
  if (Error err = analyzers->SetupFileScanners(DefaultScannerGroups(), *cfg)) {
    return NewKestrixError(errtype::InvalidClientConfig, err.Message());
  }
  if (Error err = InitSystemInfo()) return NewKestrixError(errtype::UnsupportedOS, err.Message());

  metadata::HostMetadata host;
  host.Hostname = std::string(strutils::Trim(GetHostname()));
  host.CPUArch = GetCPUArch();
  host.KernelName = GetKernelName();
  host.KernelVersion = GetKernelVersion();
  if (auto imds = metadata::RetrieveIMDSMetadata(cfg->SkipCloudMetadata, cloudEndpoints); imds.ok()) {
    host.IMDS = std::move(*imds);
  } else {
    logger::Warn("error retrieving IMDS metadata, SBOM will not include it: ", imds.error());
  }
  // The collector gets the filtered list from GetEnvVars, so the secret variables do not reach it.
  metadata::LinuxHostMetadataCollector collector(*this, GetEnvVars(), hostSources);
  host.System = collector.CollectSystemMetadata();
  props = metadata::ConvertHostMetadataToArtifactProperties(host);
  return {};
}

Error ArtifactLocalhost::InitSystemInfo() {
  auto view = systeminfo::ViewOf(*this);
  ASSIGN_OR_RETURN(auto info, systeminfo::InitSystemInfoForLocalhost(*view));
  // Reached only on success; while SystemInfo is null, EncodeFindings uses a default one.
  SystemInfo = info;
  return {};
}

Error ArtifactLocalhost::PreProcess(const Context& ctx) {
  if (Error err = analyzers::InitAnalyzers(*this, *analyzers)) {
    return NewKestrixError(errtype::AnalyzerInitFailed, err.Message());
  }
  auto cfg = GetConfig();
  // These are only the paths the user named, and with none the walk covers just the scanners'
  // default paths. Those defaults are not checked below, so a missing one does not fail the run
  // here.
  std::vector<std::string> roots = cfg->MultiScanPaths;
  if (!cfg->PathToInputArtifact.empty()) roots.push_back(cfg->PathToInputArtifact);
  // A path the user named that cannot be scanned fails the run: a typo
  // would otherwise give a document without the files asked for.
  for (const auto& r : roots) {
    if (Error err = CheckTargetRoot(r, TargetKind::DirectoryOrFile)) {
      return NewKestrixError(errtype::ArtifactTraversalFailed, Sprintf("failed to traverse localhost: %s", err.Message()));
    }
  }
  auto skip = exclusions::GetFilesToSkip(cfg->SkippedFiles, cfg->DisableDefaultFileExclusions, GetPlatform());
  logger::Info("walking the artifact");
  if (Error err = WalkArtifact(ctx, roots, static_cast<int>(cfg->DirWalkDepth), skip)) {
    return NewKestrixError(errtype::ArtifactTraversalFailed, Sprintf("failed to traverse localhost: %s", err.Message()));
  }
  // After the walk and before any scanner runs.
  if (cfg->EnableProcessCollection) processSnapshot = metadata::CollectProcesses(hostSources);
  return {};
}

// Appends the default paths of scanners that offer some to walkPaths and remembers them by scanner
// name for buildScannerFileIndex. A scanner without default paths gets no entry and later reads
// the shared list.
void ArtifactLocalhost::collectScannerPaths(std::vector<std::string>& walkPaths) {
  scannerPaths.clear();
  for (const auto& scanner : analyzers->GetFileScanners()) {
    auto* provider = dynamic_cast<analyzers::DefaultLocalhostScanFilepathsProvider*>(scanner.get());
    if (provider == nullptr) continue;
    auto paths = provider->GetDefaultLocalhostScanFilepaths();
    if (paths.empty()) continue;
    walkPaths.insert(walkPaths.end(), paths.begin(), paths.end());
    scannerPaths[scanner->GetFileScannerName()] = std::move(paths);
  }
}

Error ArtifactLocalhost::WalkArtifact(const Context& ctx, const std::vector<std::string>& roots, int depth,
                                      const std::vector<std::string>& skip) {
  // The user's roots without the scanners' paths: they alone decide which files every scanner may
  // see.
  const std::vector<std::string> rootsCopy = roots;
  std::vector<std::string> walkPaths = roots;
  collectScannerPaths(walkPaths);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Emptied before the walk, so an early return or a failed walk leaves no lists from an earlier
    // one.
    sharedFiles.clear();
    scannerLists.clear();
  }
  // Nothing to walk (an empty or blank path names nothing either).
  bool any = false;
  for (const auto& p : walkPaths) any = any || !strutils::Trim(p).empty();
  if (!any) {
    setFileList({});
    return {};
  }
  auto cfg = GetConfig();
  // Suffix exclusions are not applied to a host.
  auto walker = dirwalk::NewDirWalker(walkPaths, depth, skip, cfg ? cfg->MaxFileSizeBytes : 0, {},
                                      cfg && cfg->ShouldDebugFilePaths);
  RETURN_IF_ERROR(walker);
  // A root the user or a scanner names may be a link (a usr-merged /lib).
  (*walker)->FollowRootLinks();
  ASSIGN_OR_RETURN(auto files, (*walker)->Walk(ctx));
  setFileList(std::move(files));
  // Must follow setFileList, because the index is built from positions in fileList.
  buildScannerFileIndex(rootsCopy);
  return {};
}

// Sorts the walked files by who may read them. With user root "/srv" and a scanner path
// "/var/lib", "/srv/a" goes to every scanner, while "/var/lib/b" goes only to the scanners that
// named a path above it.
void ArtifactLocalhost::buildScannerFileIndex(const std::vector<std::string>& roots) {
  std::vector<prefixEntry> scannerPrefixes;
  for (const auto& [name, paths] : scannerPaths) {
    for (const auto& p : paths) scannerPrefixes.push_back({matchPrefix(p), name});
  }
  std::vector<std::string> sharedPrefixes;
  for (const auto& r : roots) {
    if (!r.empty()) sharedPrefixes.push_back(matchPrefix(r));
  }
  // Positions in the file list: the scanners' own files and the shared ones.
  std::map<std::string, std::vector<std::size_t>> files;
  for (const auto& [name, paths] : scannerPaths) files[name];
  std::vector<std::size_t> shared;
  std::string key;
  for (std::size_t i = 0; i < fileList.size(); ++i) {
    // The added slash lets a root that names a file match that file: "/etc/hosts" is compared as
    // "/etc/hosts/" on both sides.
    key.assign(fileList[i]).push_back('/');
    for (const auto& e : scannerPrefixes) {
      // No break here, since several scanners may want the same file. Overlapping paths of one
      // scanner can add a position twice; the seen set below removes the repeat.
      if (key.compare(0, e.prefix.size(), e.prefix) == 0) files[e.scanner].push_back(i);
    }
    for (const auto& sp : sharedPrefixes) {
      if (key.compare(0, sp.size(), sp) == 0) {
        shared.push_back(i);
        // One matching root is enough; going on would list the file again for overlapping roots.
        break;
      }
    }
  }
  FileList sharedList;
  for (std::size_t i : shared) sharedList.push_back(fileList[i]);
  // The lists the scanners read: shared files, then the scanner's own, each path once.
  std::map<std::string, FileList> lists;
  for (const auto& [name, own] : files) {
    FileList list;
    // Holds views instead of copies, so fileList must not change while the lists are built.
    std::unordered_set<std::string_view> seen;
    // The cast gives both pointers the same type, which the braced list needs; shared is not const
    // here but own is.
    for (const std::vector<std::size_t>* part : {static_cast<const std::vector<std::size_t>*>(&shared), &own}) {
      for (std::size_t i : *part) {
        if (seen.insert(fileList[i]).second) list.push_back(fileList[i]);
      }
    }
    lists[name] = std::move(list);
  }
  std::lock_guard<std::mutex> lock(mutex);
  sharedFiles = std::move(sharedList);
  scannerLists = std::move(lists);
}

// The returned reference outlives the lock. WalkArtifact clears and replaces these lists, so
// callers must be done with it before another walk starts.
const FileList& ArtifactLocalhost::GetScannerFileList(const std::string& scannerName) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = scannerLists.find(scannerName); it != scannerLists.end()) return it->second;
  return sharedFiles;
}

Error ArtifactLocalhost::Analyze(const Context& ctx) {
  analyzers::Analyze(ctx, analyzers->GetFileScanners(), {});
  return {};
}

// Duplicates go first, so process properties are added only to findings that are kept. The
// snapshot is the one PreProcess took.
Error ArtifactLocalhost::PostProcess(const Context& ctx) {
  auto kept = deduplicatedPackageFindings();
  auto cfg = GetConfig();
  if (cfg && cfg->EnableProcessCollection) localhost::tagProcesses(kept, processSnapshot);
  setPackageFindings(std::move(kept));
  return {};
}

Result<std::unique_ptr<std::istream>> ArtifactLocalhost::EncodeFindings() {
  auto cfg = GetConfig();
  std::shared_ptr<systeminfo::SystemInfo> sys = SystemInfo ? SystemInfo : systeminfo::NewDefaultSystemInfo();
  ASSIGN_OR_RETURN(auto encoder, sbomencoder::cyclonedx::NewLocalhostCDXSBOMEncoder(cfg, *sys, props, osProperties));
  // Changes the stored findings, so it has to run before they are handed to the encoder.
  propagateRunningKernel(GetPackageFindings());
  return encoder->FindingsToSBOM(findingsToEncode());
}

void ArtifactLocalhost::Exit() { logger::Info("cleaning up any file system artifacts"); }

Result<std::string> ArtifactLocalhost::ReadFile(const std::string& path) {
  return ReadHostFileNoLinks(path, GetConfig().get());
}

// Returns a copy without the secret variables; they stay in environmentVars.
std::vector<EnvVars> ArtifactLocalhost::GetEnvVars() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<EnvVars> out;
  out.reserve(environmentVars.size());
  for (const auto& v : environmentVars) {
    if (!IsSecretVariable(v.Key)) out.push_back(v);
  }
  return out;
}

Error ArtifactLocalhost::SetEnv(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex);
  // Appended without looking for the key, so a repeated key gives two entries, the newer one last.
  environmentVars.push_back({key, value});
  return {};
}

// Takes effect at the next Init; an empty function then gives an empty environment.
void ArtifactLocalhost::SetEnvironFunc(EnvironFunc fn) {
  std::lock_guard<std::mutex> lock(mutex);
  environFunc = std::move(fn);
}

}  // namespace kestrix::artifacts::localhost

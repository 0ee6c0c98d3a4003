/*
 * Gathers findings from collectors, puts them in a fixed order without duplicates and hands them
 * to an encoder. The push methods append under the mutex; deduplicatedPackageFindings then takes
 * the package list out, and the caller has to put the result back through setPackageFindings or
 * storeNormalizedFindings. findingsToEncode moves that list out for good, so post-processing has
 * to come before encoding, and a second encoding would find no package findings unless more were
 * pushed.
 */
#include "internal/artifacts/base/baseartifact.h"

#include "internal/artifacts/hostfs.h"
#include "internal/findings/findings.h"
#include "internal/postprocess/dedup.h"

namespace kestrix::artifacts::base {

BaseArtifact::BaseArtifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus,
                           std::shared_ptr<systeminfo::SystemInfo> systemInfo)
    : analyzers(std::move(analyzers)), eventBus(std::move(eventBus)), SystemInfo(std::move(systemInfo)) {}

std::shared_ptr<const config::Config> BaseArtifact::GetConfig() const {
  std::lock_guard<std::mutex> lock(mutex);
  return config;
}

// The reference outlives the lock, which covers just the return itself. The list therefore has to
// be complete before others walk it, and setFileList must not run while they do.
const FileList& BaseArtifact::GetFileList() const {
  std::lock_guard<std::mutex> lock(mutex);
  return fileList;
}

std::vector<PackageFindingPtr> BaseArtifact::GetPackageFindings() const {
  std::lock_guard<std::mutex> lock(mutex);
  return packageFindings;
}

void BaseArtifact::setConfig(std::shared_ptr<config::Config> cfg) {
  std::lock_guard<std::mutex> lock(mutex);
  config = std::move(cfg);
}

void BaseArtifact::setFileList(FileList files) {
  std::lock_guard<std::mutex> lock(mutex);
  fileList = std::move(files);
}

void BaseArtifact::setPackageFindings(std::vector<PackageFindingPtr> list) {
  std::lock_guard<std::mutex> lock(mutex);
  packageFindings = std::move(list);
}

std::vector<PackageFindingPtr> BaseArtifact::deduplicatedPackageFindings(const postprocess::FindingRank& rank) {
  postprocess::SeenKeys seen;
  postprocess::ArtifactTable table;
  std::vector<PackageFindingPtr> list;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The swap empties the store in constant time and lets the slow ordering run without the lock.
    // Findings pushed from here on land in the emptied list and are lost when the caller stores
    // the result, so collectors must have finished.
    list.swap(packageFindings);
  }
  // Ordering comes first so that the sequence in which duplicates are met does not depend on which
  // collector pushed first.
  postprocess::OrderPackageFindings(list, rank);
  postprocess::deduplicateInPlace(list, seen, table);
  return list;
}

namespace {

// The package findings where they stand, then the others.
class storedFindings final : public sbomencoder::FindingList {
 public:
  storedFindings(std::shared_ptr<const std::vector<PackageFindingPtr>> packages,
                 std::vector<sbomencoder::FindingPtr> rest)
      : packages_(std::move(packages)), rest_(std::move(rest)) {}
  std::size_t size() const override { return packages_->size() + rest_.size(); }
  // With three packages and two others, at(2) is the last package and at(3) is rest_[0]. There is
  // no bounds check, so i must be below size(). The pointer is borrowed and this list keeps its
  // finding alive.
  const sbomencoder::Finding* at(std::size_t i) const override {
    const std::size_t n = packages_->size();
    return i < n ? (*packages_)[i].get() : rest_[i - n].get();
  }

 private:
  std::shared_ptr<const std::vector<PackageFindingPtr>> packages_;
  std::vector<sbomencoder::FindingPtr> rest_;
};

}  // namespace

sbomencoder::FindingListPtr BaseArtifact::findingsToEncode() {
  std::shared_ptr<const std::vector<PackageFindingPtr>> packages;
  std::vector<DockerFindingPtr> docker;
  std::vector<CertificateFindingPtr> certificates;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A copy of tens of thousands of shared pointers is fresh memory and a
    // count on each finding; the list itself is handed over instead.
    packages = std::make_shared<const std::vector<PackageFindingPtr>>(std::move(packageFindings));
    // States outright that the store is empty after the move, so later pushes start a new list and
    // do not touch the one handed out.
    packageFindings.clear();
    encodedPackageFindings.push_back(packages);
    // These two lists are copied because the ordering below works in place; the store keeps its
    // own, and a later call sees them again.
    docker = dockerFindings;
    certificates = certificateFindings;
  }
  postprocess::OrderDockerFindings(docker);
  postprocess::OrderCertificateFindings(certificates);
  auto merged = findings::MergeDockerfindings(docker);
  // Merged Dockerfile findings are at most one per check result.
  std::vector<sbomencoder::FindingPtr> rest;
  rest.reserve(merged.size() + certificates.size());
  rest.assign(merged.begin(), merged.end());
  rest.insert(rest.end(), certificates.begin(), certificates.end());
  return std::make_shared<storedFindings>(std::move(packages), std::move(rest));
}

// The paths are rewritten inside the shared finding objects, so other holders of the same pointers
// see the change too. normalize runs with the mutex held and must not call a method that locks it,
// such as GetConfig, because std::mutex is not recursive.
void BaseArtifact::storeNormalizedFindings(std::vector<PackageFindingPtr> kept,
                                           const std::function<std::string(const std::string&)>& normalize) {
  std::lock_guard<std::mutex> lock(mutex);
  packageFindings = std::move(kept);
  for (const auto& f : packageFindings) f->NormalizePath(normalize);
  for (const auto& f : certificateFindings) f->NormalizePath(normalize);
  for (const auto& f : dockerFindings) f->NormalizePath(normalize);
}

Result<std::unique_ptr<std::istream>> BaseArtifact::encodeWithOSComponent(const OSEncoderMaker& make) {
  std::shared_ptr<systeminfo::SystemInfo> sys = SystemInfo;
  // The fallback stays local: make can rely on a valid reference, while the getters of this
  // artifact go on returning empty text.
  if (!sys) sys = systeminfo::NewDefaultSystemInfo();
  // The property lists are read without the lock, so collectors must be done by now. If make
  // fails, the return happens before findingsToEncode has emptied the store.
  ASSIGN_OR_RETURN(auto encoder, make(GetConfig(), *sys, props, osProperties));
  return encoder->FindingsToSBOM(findingsToEncode());
}

void BaseArtifact::PublishEvent(const std::string& topic, const std::string& scannerName,
                                const std::vector<std::string>& paths, const PropertyList& props) {
  // The mutex is not held across this call, so a handler that the bus runs can push findings
  // without deadlocking.
  eventBus->Publish(topic, scannerName, paths, props);
}

Error BaseArtifact::SubscribeTopic(const std::string& topic, EventHandler handler) {
  return eventBus->Subscribe(topic, std::move(handler));
}

void BaseArtifact::PushCertificateFinding(const std::vector<CertificateFindingPtr>& findings) {
  std::lock_guard<std::mutex> lock(mutex);
  certificateFindings.insert(certificateFindings.end(), findings.begin(), findings.end());
}

void BaseArtifact::PushDockerFinding(const std::vector<DockerFindingPtr>& findings) {
  std::lock_guard<std::mutex> lock(mutex);
  dockerFindings.insert(dockerFindings.end(), findings.begin(), findings.end());
}

void BaseArtifact::PushPackageFinding(const std::vector<PackageFindingPtr>& findings) {
  std::lock_guard<std::mutex> lock(mutex);
  packageFindings.insert(packageFindings.end(), findings.begin(), findings.end());
}

void BaseArtifact::PushPackageFinding(std::vector<PackageFindingPtr>&& findings) {
  std::lock_guard<std::mutex> lock(mutex);
  // The first list pushed becomes the store's own.
  if (packageFindings.empty()) {
    // The caller's vector receives the store's empty one, and no finding is copied or moved one by
    // one.
    packageFindings.swap(findings);
    return;
  }
  // Moving leaves null pointers behind: after two findings are added to a store of three, the
  // store holds five and the caller's vector still has two null entries. Callers must not use it
  // afterwards.
  packageFindings.insert(packageFindings.end(), std::make_move_iterator(findings.begin()),
                         std::make_move_iterator(findings.end()));
}

Result<std::unique_ptr<File>> HostArtifact::Open(const std::string& path) { return OpenHostFile(path); }

Result<std::vector<DirEntry>> HostArtifact::ReadDir(const std::string& path) { return ReadHostDir(path); }

Result<std::string> HostArtifact::ReadFile(const std::string& path) {
  // The temporary shared pointer lives until the read has returned, so the configuration cannot be
  // freed meanwhile even if setConfig replaces it.
  return ReadHostFileCapped(path, GetConfig().get());
}

Result<FileInfo> HostArtifact::Stat(const std::string& path) { return Lstat(path); }

}  // namespace kestrix::artifacts::base

/*
 * Lets a scanner or collector run against a host folder instead of a real target, and keeps what
 * it produced for a test to check. File calls turn a target path into a host path and hand it to
 * the host file helpers; findings, properties and events are appended to vectors that the getters
 * copy out. Those vectors and the file list share one mutex, while subscriptions and delivery go
 * through the bus outside it. A collector has to subscribe before an event is published to receive
 * it.
 */
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/artifacts/hostfs.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::os::testartifact {

namespace stdfs = std::filesystem;

TestArtifact::TestArtifact(std::string root)
    : root_(std::move(root)),
      info_(systeminfo::NewDefaultSystemInfo()),
      config_(std::make_shared<config::Config>()),
      bus_(artifacts::NewEventBus()) {}

std::shared_ptr<TestArtifact> NewTestArtifact(std::string root) { return std::make_shared<TestArtifact>(std::move(root)); }

void TestArtifact::SetFileList(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(mu_);
  fileList_ = artifacts::FileList(paths);
}

void TestArtifact::WalkRoot() {
  std::vector<std::string> out;
  if (!root_.empty()) {
    std::error_code ec;
    // The error_code overloads do not throw: a root that cannot be opened gives an empty list, and
    // a failure during the walk ends it with the entries found so far. Linked directories are
    // listed but not entered, which is the iterator's default.
    for (auto it = stdfs::recursive_directory_iterator(root_, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      // Lexical: a link is listed under its own name, not its target's.
      out.push_back("/" + it->path().lexically_relative(root_).generic_string());
    }
  }
  // Directory iteration has no defined order, so sorting is what makes the list the same on every
  // run.
  std::sort(out.begin(), out.end());
  SetFileList(std::move(out));
}

std::string TestArtifact::HostPath(const std::string& targetPath) const {
  if (root_.empty()) return {};
  // The added slash makes the path absolute before cleaning: "../etc/passwd" is cleaned as
  // "/../etc/passwd", where ".." has nothing above "/" to climb to.
  return strutils::Join(root_, strutils::Clean("/" + targetPath));
}

namespace {
Error notExist(const std::string& op, const std::string& path) { return PathError(op, path, ENOENT); }
}  // namespace

Result<std::unique_ptr<artifacts::File>> TestArtifact::Open(const std::string& path) {
  // Has to come before HostPath, which gives an empty string for an empty root; the error names
  // the target path, not a host path.
  if (root_.empty()) return notExist("open", path);
  return artifacts::OpenHostFile(HostPath(path));
}

Result<std::vector<DirEntry>> TestArtifact::ReadDir(const std::string& path) {
  if (root_.empty()) return notExist("open", path);
  return artifacts::ReadHostDir(HostPath(path));
}

Result<FileInfo> TestArtifact::Stat(const std::string& path) {
  if (root_.empty()) return notExist("lstat", path);
  return Lstat(HostPath(path));
}

Result<std::string> TestArtifact::ReadFile(const std::string& path) {
  if (root_.empty()) return Errorf("failed to read the whole file: %s, %w", path, notExist("open", path));
  // The size and type check goes through this object's own Stat, so it sees the same mapped file.
  // A skipped file comes back as an empty text with success, which a caller cannot tell from a
  // file that is really empty.
  if (artifacts::ShouldSkipReadFile(path, config_.get(), [this](const std::string& p) { return Stat(p); })) {
    return std::string();
  }
  auto data = artifacts::ReadHostFile(HostPath(path));
  if (!data.ok()) return Errorf("failed to read the whole file: %s, %w", path, data.error());
  return data;
}

Result<std::unique_ptr<std::istream>> TestArtifact::EncodeFindings() {
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::string()));
}

Error TestArtifact::Init(const Context&, std::shared_ptr<config::Config> cfg) {
  // A null cfg keeps the current configuration, so config_ stays usable whether or not Init is
  // given one.
  if (cfg) config_ = std::move(cfg);
  return {};
}

void TestArtifact::AppendArtifactProperties(const properties::Property& p) {
  std::lock_guard<std::mutex> lock(mu_);
  artifactProps_.push_back(p);
}

void TestArtifact::AppendOSProperty(const properties::Property& p) {
  std::lock_guard<std::mutex> lock(mu_);
  osProps_.push_back(p);
}

const artifacts::FileList& TestArtifact::GetFileList() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fileList_;
}

void TestArtifact::PublishEvent(const std::string& topic, const std::string& scannerName,
                                const std::vector<std::string>& paths, const artifacts::PropertyList& props) {
  {
    // The inner block releases mu_ before the bus runs. A handler may push findings or properties,
    // which lock mu_ again, and std::mutex is not recursive: holding it across Publish would
    // deadlock. The event is recorded first, so it is kept even when nobody subscribed.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({topic, scannerName, paths, props});
  }
  bus_->Publish(topic, scannerName, paths, props);
}

void TestArtifact::PushCertificateFinding(const std::vector<artifacts::CertificateFindingPtr>& findings) {
  std::lock_guard<std::mutex> lock(mu_);
  certificates_.insert(certificates_.end(), findings.begin(), findings.end());
}

void TestArtifact::PushDockerFinding(const std::vector<artifacts::DockerFindingPtr>& findings) {
  std::lock_guard<std::mutex> lock(mu_);
  dockers_.insert(dockers_.end(), findings.begin(), findings.end());
}

void TestArtifact::PushPackageFinding(const std::vector<artifacts::PackageFindingPtr>& findings) {
  std::lock_guard<std::mutex> lock(mu_);
  packages_.insert(packages_.end(), findings.begin(), findings.end());
}

Error TestArtifact::SubscribeTopic(const std::string& topic, artifacts::EventHandler handler) {
  return bus_->Subscribe(topic, std::move(handler));
}

std::vector<artifacts::PackageFindingPtr> TestArtifact::PackageFindings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return packages_;
}

std::vector<artifacts::CertificateFindingPtr> TestArtifact::CertificateFindings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return certificates_;
}

std::vector<artifacts::DockerFindingPtr> TestArtifact::DockerFindings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dockers_;
}

std::vector<properties::Property> TestArtifact::OSProperties() const {
  std::lock_guard<std::mutex> lock(mu_);
  return osProps_;
}

std::vector<properties::Property> TestArtifact::ArtifactProperties() const {
  std::lock_guard<std::mutex> lock(mu_);
  return artifactProps_;
}

std::vector<PublishedEvent> TestArtifact::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

TempTree::TempTree() {
  std::string tmpl = (stdfs::temp_directory_path() / "kx-tree-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, hence the writable buffer. If it fails,
  // root_ stays empty and the destructor removes nothing.
  if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
}

TempTree::~TempTree() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!root_.empty()) stdfs::remove_all(root_, ec);
}

std::string TempTree::Write(const std::string& targetPath, const std::string& content, unsigned mode) const {
  std::string host = strutils::Join(root_, strutils::Clean("/" + targetPath));
  std::error_code ec;
  stdfs::create_directories(stdfs::path(host).parent_path(), ec);
  // The temporary stream is closed at the end of this statement, so the content is on the file
  // before its mode is set. The chmod then gives exactly the requested mode, which the umask would
  // otherwise reduce.
  std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
  ::chmod(host.c_str(), static_cast<mode_t>(mode));
  return host;
}

std::string TempTree::MkDir(const std::string& targetPath) const {
  std::string host = strutils::Join(root_, strutils::Clean("/" + targetPath));
  std::error_code ec;
  stdfs::create_directories(host, ec);
  return host;
}

}  // namespace kestrix::analyzers::packageCollectors::os::testartifact

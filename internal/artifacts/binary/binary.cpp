/*
 * Takes one executable on the host from path to CycloneDX document. Init stores the configuration
 * and selects the scanners, PreProcess checks the target and records it as the file to scan,
 * Analyze runs the scanners, and PostProcess removes duplicates before EncodeFindings writes the
 * result. The order matters, because PreProcess dereferences the configuration that Init stored
 * and encoding takes the findings out of the store.
 */
#include "internal/artifacts/binary/binary.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/artifacts/hostfs.h"

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/strutils/filepath.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::binary {

namespace {
using sbomclient::NewKestrixError;
namespace errtype = sbomclient::errtype;
}  // namespace

const std::vector<std::string>& DefaultScannerGroups() {
  static const std::vector<std::string> groups{"binary", "custom"};
  return groups;
}

BinaryArtifact::BinaryArtifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                               std::shared_ptr<EventBus> eventBus, std::shared_ptr<systeminfo::SystemInfo> systemInfo)
    : base::HostArtifact(std::move(analyzers), std::move(eventBus), std::move(systemInfo)) {}

Error BinaryArtifact::Init(const Context& ctx, std::shared_ptr<config::Config> cfg) {
  // The pointer is copied, not moved, because cfg is dereferenced again just below.
  setConfig(cfg);
  if (Error err = analyzers->SetupFileScanners(DefaultScannerGroups(), *cfg)) {
    return NewKestrixError(errtype::InternalKestrixFailure, err.Message());
  }
  return {};
}

Error BinaryArtifact::PreProcess(const Context& ctx) {
  if (Error err = analyzers::InitAnalyzers(*this, *analyzers)) {
    return NewKestrixError(errtype::AnalyzerInitFailed, err.Message());
  }
  auto cfg = GetConfig();
  if (Error err = walkArtifact(cfg->PathToInputArtifact)) {
    return NewKestrixError(errtype::ArtifactTraversalFailed, err.Message());
  }
  return {};
}

Error BinaryArtifact::walkArtifact(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes, and the path recorded below is that of
  // the link.
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    // The type in words ("a character device"): mode letters such as
    // "Dc---------" tell a person nothing.
    return Errorf("%v is %v when a regular file was expected", path, DescribeFileType(st.st_mode));
  }
  // A file that cannot be read would give a document with no components.
  RETURN_IF_ERROR(CheckTargetRoot(path, TargetKind::RegularFile));
  // Reached after every check has passed, so a rejected target leaves both the list and the name
  // untouched. The path is appended, so a second run would list it twice.
  std::lock_guard<std::mutex> lock(mutex);
  fileList.push_back(path);
  artName = path;
  return {};
}

Error BinaryArtifact::Analyze(const Context& ctx) {
  analyzers::Analyze(ctx, analyzers->GetFileScanners(), {});
  // The executable the user named gave nothing to read: an empty document
  // alone would not say why.
  if (!ctx.Err() && !hasBuildInformation(GetPackageFindings())) {
    logger::Warnf("no Go or Rust build information was found in %s", GetArtifactName());
  }
  return {};
}

// Both the property name and one of the two values must match, so a finding from another collector
// does not count, and an empty list gives false.
bool hasBuildInformation(const std::vector<PackageFindingPtr>& findings) {
  for (const auto& f : findings) {
    for (const auto& p : f->GetProperties()) {
      if (p.Name == properties::SourcePackageCollectorName() && (p.Value == "go-binary" || p.Value == "rust-binary")) {
        return true;
      }
    }
  }
  return false;
}

Error BinaryArtifact::PostProcess(const Context& ctx) {
  // deduplicatedPackageFindings left the store empty, so without this the document would have no
  // packages.
  setPackageFindings(deduplicatedPackageFindings());
  return {};
}

Result<std::unique_ptr<std::istream>> BinaryArtifact::EncodeFindings() {
  auto cfg = GetConfig();
  ASSIGN_OR_RETURN(auto encoder, sbomencoder::cyclonedx::NewBinaryCDXSBOMEncoder(cfg, GetArtifactName()));
  return encoder->FindingsToSBOM(findingsToEncode());
}

void BinaryArtifact::Exit() { logger::Info("cleaning up any file system artifacts"); }

// For "/opt/app" the roots are "/opt/app" and "/opt"; for a bare "app" they are "app" and ".".
// Before Init there is no configuration and hence no root.
std::vector<std::string> BinaryArtifact::ScanRoots() const {
  auto cfg = GetConfig();
  if (!cfg) return {};
  return {cfg->PathToInputArtifact, strutils::Dir(cfg->PathToInputArtifact)};
}

std::string BinaryArtifact::GetArtifactName() const {
  std::lock_guard<std::mutex> lock(mutex);
  return artName;
}

}  // namespace kestrix::artifacts::binary

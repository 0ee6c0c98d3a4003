/*
 * Holds the settings of an SBOM scan in one Config and gives callers setters, getters and switches
 * over it. Nearly every method passes a small lambda to locked, which hands it that shared Config;
 * the logger and the two ZEL settings go elsewhere. A caller sets its options, may call
 * SetSaneDefaults to fill the gaps, and has ValidateConfig check the result. ValidateConfig also
 * switches off options that do not fit the resource type, so a snapshotConfig copy taken before it
 * can still carry them.
 */
#include "internal/sbomclient/clientv1/clientv1.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::sbomclient::clientv1 {
namespace {

using config::Config;

// Adds behind what is already there and keeps duplicates. The two arguments must be different
// vectors, since insert may not take a range of its own target.
void appendAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Shared by the size setters so that they refuse alike, for example "max file size must be 0 (no
// limit) or a positive value".
Error negativeSize(const char* what) {
  return NewKestrixError(errtype::InvalidClientConfig, Sprintf("%s must be 0 (no limit) or a positive value", what));
}

Error setEnv(const char* name, const std::string& value) {
  // The C interface would cut the value at a NUL byte without saying so.
  if (value.find('\0') != std::string::npos) return Error::New("setenv: invalid argument");
  // The 1 overwrites a value already in the environment. An empty value leaves the variable set
  // but empty; it does not remove it.
  if (::setenv(name, value.c_str(), 1) != 0) return Error::New(std::string("setenv: ") + std::strerror(errno));
  return {};
}

}  // namespace

// Debug properties start switched on; DisableDebugProperties turns them off. Writing config
// directly is fine here because no other caller can have the object yet.
Client::Client() { config.ShouldIncludeDebugProps = true; }

bool Client::AreDebugFilePathsEnabled() { return locked([](Config& c) { return c.ShouldDebugFilePaths; }); }
bool Client::AreDebugPropsEnabled() { return locked([](Config& c) { return c.ShouldIncludeDebugProps; }); }
bool Client::AreDefaultFileExclusionsDisabled() {
  return locked([](Config& c) { return c.DisableDefaultFileExclusions; });
}
void Client::DisableDebugProperties() { locked([](Config& c) { c.ShouldIncludeDebugProps = false; }); }
// Works one way, as DisableNativeScanners does: no method here sets the flag back to false.
void Client::DisableDefaultFileExclusions() { locked([](Config& c) { c.DisableDefaultFileExclusions = true; }); }
void Client::DisableNativeScanners() { locked([](Config& c) { c.DisableNativeScanners = true; }); }
void Client::DisableQuillanScan() { locked([](Config& c) { c.IsQuillanScanEnabled = false; }); }
void Client::EnableDebugFilePaths() { locked([](Config& c) { c.ShouldDebugFilePaths = true; }); }
void Client::EnableDebugProperties() { locked([](Config& c) { c.ShouldIncludeDebugProps = true; }); }
void Client::EnableInventoryByLayer() { locked([](Config& c) { c.ShouldInventoryLayers = true; }); }
void Client::EnableLicenseCollection() { locked([](Config& c) { c.ShouldCollectLicenses = true; }); }
// The flag and the analyzer name change in one locked call, so a snapshot has both or neither. The
// name goes into AdditionalAnalyzers and not SelectedAnalyzers, so it does not clash with skipped
// analyzers in ValidateConfig.
void Client::EnableMLModelCollection() {
  // Each call appends one more entry, as the record's readers expect.
  locked([](Config& c) {
    c.ShouldCollectMLModels = true;
    c.AdditionalAnalyzers.push_back("machine-learning");
  });
}
void Client::EnablePlugins() { locked([](Config& c) { c.EnablePlugins = true; }); }
// Accepted for any resource type at this point; ValidateConfig clears it again unless the target
// is the local host.
void Client::EnableProcessCollection() { locked([](Config& c) { c.EnableProcessCollection = true; }); }
void Client::EnableQuillanScan() { locked([](Config& c) { c.IsQuillanScanEnabled = true; }); }
// Accepted for any resource type at this point; ValidateConfig clears it again unless the target
// is a container image.
void Client::EnableScratchHeuristics() { locked([](Config& c) { c.EnableScratchHeuristics = true; }); }

// The list is returned by value, so changing the result leaves the settings alone; the other list
// getters do the same.
std::vector<std::string> Client::GetAdditionalAnalyzers() {
  return locked([](Config& c) { return c.AdditionalAnalyzers; });
}
// Unlike the lists, this hands out a pointer to the same ToolInfo object the settings hold, so a
// change made through it is seen by every holder.
std::shared_ptr<ToolInfo> Client::GetAdditionalToolInfo() { return locked([](Config& c) { return c.ToolInfo; }); }
std::string Client::GetContainerCPUArch() { return locked([](Config& c) { return c.ContainerImageCPUArch; }); }
// Asks Config's own getter and not the field that SetContainerRegistryPassword writes, so the
// getter has the last word on the result. The username works the same way.
std::string Client::GetContainerRegistryPassword() {
  return locked([](Config& c) { return c.GetContainerRegistryPassword(); });
}
std::string Client::GetContainerRegistryUsername() {
  return locked([](Config& c) { return c.GetContainerRegistryUsername(); });
}
std::string Client::GetDUVRoleQRN() { return locked([](Config& c) { return c.DuvRoleQRN; }); }
std::int64_t Client::GetDirWalkDepth() { return locked([](Config& c) { return c.DirWalkDepth; }); }
std::vector<std::string> Client::GetExcludeSuffixList() { return locked([](Config& c) { return c.ExcludeSuffixes; }); }
std::int64_t Client::GetImageMaxPullSize() { return locked([](Config& c) { return c.ImageMaxPullSizeBytes; }); }
bool Client::GetKRVOption() { return locked([](Config& c) { return c.IsKRV; }); }
std::int64_t Client::GetLayerMaxPullSize() { return locked([](Config& c) { return c.LayerMaxPullSizeBytes; }); }
std::int64_t Client::GetMaxFileSize() { return locked([](Config& c) { return c.MaxFileSizeBytes; }); }
// Has no setter of its own: SetMaxFileSize writes this limit together with the general one.
std::int64_t Client::GetMaxFileSizeContainer() { return locked([](Config& c) { return c.MaxFileSizeBytesContainer; }); }
std::int64_t Client::GetMaxReadFileSize() { return locked([](Config& c) { return c.MaxReadFileBytes; }); }
std::vector<std::string> Client::GetMultiScanPaths() { return locked([](Config& c) { return c.MultiScanPaths; }); }
std::string Client::GetPathToInputArtifact() { return locked([](Config& c) { return c.PathToInputArtifact; }); }
OutFmt Client::GetQuillanScanFormat() { return locked([](Config& c) { return c.QuillanScanFormat; }); }
ResourceType Client::GetResourceType() { return locked([](Config& c) { return c.ResourceType; }); }
bool Client::GetRunAsApplication() { return locked([](Config& c) { return c.ShouldRunAsApp; }); }
OutputFormat Client::GetSBOMFormat() { return locked([](Config& c) { return c.SBOMFormat; }); }
std::string Client::GetSBOMOutputPath() { return locked([](Config& c) { return c.SBOMOutPath; }); }
SBOMSchema Client::GetSBOMSchema() { return locked([](Config& c) { return c.SBOMSchema; }); }
std::string Client::GetScanSBOMEndpoint() { return locked([](Config& c) { return c.ScanSBOMEndpoint; }); }
std::string Client::GetScanSBOMService() { return locked([](Config& c) { return c.ScanSBOMService; }); }
std::vector<std::string> Client::GetSelectedAnalyzers() { return locked([](Config& c) { return c.SelectedAnalyzers; }); }
std::vector<std::string> Client::GetSkippedAnalyzers() { return locked([](Config& c) { return c.SkippedAnalyzers; }); }
std::vector<std::string> Client::GetSkippedFiles() { return locked([](Config& c) { return c.SkippedFiles; }); }
std::int64_t Client::GetTimeoutInSeconds() { return locked([](Config& c) { return c.Timeout; }); }
bool Client::IsCloudMetadataSkipped() { return locked([](Config& c) { return c.SkipCloudMetadata; }); }
// Reads like a question but is a switch: it sets the flag and returns nothing.
void Client::IsNestedPomXMLScannerDisabled() { locked([](Config& c) { c.IsNestedPomXMLScannerDisabled = true; }); }
bool Client::IsProgressBarDisabled() { return locked([](Config& c) { return c.ShouldMuteProgressBar; }); }
bool Client::IsQuillanScanEnabled() { return locked([](Config& c) { return c.IsQuillanScanEnabled; }); }
// Config decides what counts as set; this does not compare the seconds itself.
bool Client::IsTimeoutSet() { return locked([](Config& c) { return c.IsTimeoutSet(); }); }
void Client::MuteProgressBar() { locked([](Config& c) { c.ShouldMuteProgressBar = true; }); }
void Client::MuteSTDOUT() { locked([](Config& c) { c.ShouldMuteSTDOUT = true; }); }

// Adds to the list despite its name: a call with "a" and then one with "b" leaves both, in that
// order. The setters for excluded suffixes, selected analyzers, skipped analyzers and skipped
// files do the same, so calling one with an empty list clears nothing.
void Client::SetAdditionalAnalyzers(const std::vector<std::string>& analyzers) {
  locked([&](Config& c) { appendAll(c.AdditionalAnalyzers, analyzers); });
}
// Replaces the pointer held before; a null one leaves the settings without tool info.
void Client::SetAdditionalToolInfo(std::shared_ptr<ToolInfo> info) {
  locked([&](Config& c) { c.ToolInfo = std::move(info); });
}
// Stored in lower case, so "ARM64" is read back as "arm64".
void Client::SetContainerCPUArch(const std::string& arch) {
  std::string lower = strutils::ToLower(arch);
  locked([&](Config& c) { c.ContainerImageCPUArch = lower; });
}
void Client::SetContainerRegistryPassword(const std::string& password) {
  locked([&](Config& c) { c.ContainerRegistryPassword = password; });
}
void Client::SetContainerRegistryUsername(const std::string& username) {
  locked([&](Config& c) { c.ContainerRegistryUsername = username; });
}
// The logger goes to the logger module and not into this client's settings, so it is not part of
// snapshotConfig's copy.
void Client::SetCustomLogger(std::shared_ptr<logiface::Logger> logger) { logger::SetLogger(std::move(logger)); }
void Client::SetDUVRoleQRN(const std::string& qrn) { locked([&](Config& c) { c.DuvRoleQRN = qrn; }); }
void Client::SetDirWalkDepth(std::int64_t depth) { locked([&](Config& c) { c.DirWalkDepth = depth; }); }
void Client::SetExcludeSuffixList(const std::vector<std::string>& suffixes) {
  locked([&](Config& c) { appendAll(c.ExcludeSuffixes, suffixes); });
}
// A negative size is refused before the settings are touched, so the earlier limit stays in force;
// 0 is accepted. The other size setters follow the same order.
Error Client::SetImageMaxPullSize(std::int64_t bytes) {
  if (bytes < 0) return negativeSize("image max pull size");
  locked([&](Config& c) { c.ImageMaxPullSizeBytes = bytes; });
  return {};
}
void Client::SetKRVOption(bool krv) { locked([&](Config& c) { c.IsKRV = krv; }); }
Error Client::SetLayerMaxPullSize(std::int64_t bytes) {
  if (bytes < 0) return negativeSize("layer max pull size");
  locked([&](Config& c) { c.LayerMaxPullSizeBytes = bytes; });
  return {};
}
void Client::SetLuaPluginDir(const std::string& dir) { locked([&](Config& c) { c.LuaCustomPluginDir = dir; }); }
// One value sets both the general and the container limit, in a single locked call so that no
// reader sees them differ halfway.
Error Client::SetMaxFileSize(std::int64_t bytes) {
  if (bytes < 0) return negativeSize("max file size");
  locked([&](Config& c) {
    c.MaxFileSizeBytes = bytes;
    c.MaxFileSizeBytesContainer = bytes;
  });
  return {};
}
// A stored 0 counts as unset for SetSaneDefaults, which then puts the default in its place.
Error Client::SetMaxReadFileSize(std::int64_t bytes) {
  if (bytes < 0) return negativeSize("max read file size");
  locked([&](Config& c) { c.MaxReadFileBytes = bytes; });
  return {};
}
// Replaces the whole list, unlike the list setters that append.
void Client::SetMultiScanPaths(const std::vector<std::string>& paths) {
  locked([&](Config& c) { c.MultiScanPaths = paths; });
}
void Client::SetPathToInputArtifact(const std::string& path) {
  locked([&](Config& c) { c.PathToInputArtifact = path; });
}
// An empty format counts as unset, and SetSaneDefaults fills it in.
void Client::SetQuillanScanFormat(const OutFmt& format) { locked([&](Config& c) { c.QuillanScanFormat = format; }); }
void Client::SetResourceType(ResourceType type) { locked([&](Config& c) { c.ResourceType = type; }); }
void Client::SetRunAsApplication(bool runAsApp) { locked([&](Config& c) { c.ShouldRunAsApp = runAsApp; }); }
void Client::SetSBOMFormat(OutputFormat format) { locked([&](Config& c) { c.SBOMFormat = format; }); }
void Client::SetSBOMOutputPath(const std::string& path) { locked([&](Config& c) { c.SBOMOutPath = path; }); }
void Client::SetSBOMSchema(SBOMSchema schema) { locked([&](Config& c) { c.SBOMSchema = schema; }); }
void Client::SetScanSBOMEndpoint(const std::string& endpoint) {
  locked([&](Config& c) { c.ScanSBOMEndpoint = endpoint; });
}
void Client::SetScanSBOMService(const std::string& service) {
  locked([&](Config& c) { c.ScanSBOMService = service; });
}
// Cannot be combined with SetSkippedAnalyzers: ValidateConfig refuses settings in which both lists
// have entries. The clash is not reported here, since either setter may be called first.
void Client::SetSelectedAnalyzers(const std::vector<std::string>& analyzers) {
  locked([&](Config& c) { appendAll(c.SelectedAnalyzers, analyzers); });
}
void Client::SetSkippedAnalyzers(const std::vector<std::string>& analyzers) {
  locked([&](Config& c) { appendAll(c.SkippedAnalyzers, analyzers); });
}
void Client::SetSkippedFiles(const std::vector<std::string>& files) {
  locked([&](Config& c) { appendAll(c.SkippedFiles, files); });
}
void Client::SetTimeoutInSeconds(std::int64_t seconds) { locked([&](Config& c) { c.Timeout = seconds; }); }
// This and SetZELRegion change the environment of the whole process, not this client's settings:
// two clients share the value, and snapshotConfig does not carry it.
Error Client::SetZELProfile(const std::string& profile) { return setEnv("ZEL_PROFILE", profile); }
Error Client::SetZELRegion(const std::string& region) { return setEnv("ZEL_REGION", region); }
bool Client::ShouldInventoryLayers() { return locked([](Config& c) { return c.ShouldInventoryLayers; }); }
bool Client::ShouldMuteSTDOUT() { return locked([](Config& c) { return c.ShouldMuteSTDOUT; }); }
bool Client::ShouldSkipPackageDeDuplication() { return locked([](Config& c) { return c.ShouldSkipDeDup; }); }
void Client::SkipCloudMetadata() { locked([](Config& c) { c.SkipCloudMetadata = true; }); }
void Client::SkipPackageDeDuplication() { locked([](Config& c) { c.ShouldSkipDeDup = true; }); }

// Fills in only what still has its unset value, so it belongs after the caller's own setters;
// plugins are the exception and are switched on regardless. The resource type gets no default, so
// ValidateConfig still fails until SetResourceType has been called. Each check and its setter are
// separate locked calls, so the defaults do not go in as one step.
void Client::SetSaneDefaults() {
  if (GetSBOMSchema() == 0) SetSBOMSchema(kSchemaCycloneDX15);
  if (GetSBOMFormat() == 0) SetSBOMFormat(kFormatJSON);
  // Only -1 marks the depth as unset here; a depth of 3 stays 3.
  if (GetDirWalkDepth() == -1) SetDirWalkDepth(0);
  if (GetQuillanScanFormat().empty()) SetQuillanScanFormat("CYCLONE_DX_1_5");
  EnablePlugins();
  // The setter fails only on a negative size, so its result is dropped.
  if (GetMaxReadFileSize() == 0) (void)SetMaxReadFileSize(config::kDefaultMaxReadFileBytes);
}

// Returns the first problem found, in the order of the checks, and an empty Error when there is
// none. It is not a pure check: once the settings have passed, it may clear two flags that do not
// fit the resource type. A failed check returns before that, leaving the settings as they were.
Error Client::ValidateConfig() {
  auto invalid = [](const char* msg) { return NewKestrixError(errtype::InvalidClientConfig, msg); };
  if (GetSBOMSchema() == 0) return invalid("sbom schema not set");
  if (GetSBOMFormat() == 0) return invalid("output format not set");
  ResourceType type = GetResourceType();
  if (type == 0) return invalid("resource type not set");
  // An empty path is refused for container images only; other resource types pass without one.
  if (type == kContainerImage && GetPathToInputArtifact().empty()) return invalid("container image not specified");
  // Both lists are looked at in one locked call, so the answer describes a single moment.
  if (locked([](Config& c) { return !c.SkippedAnalyzers.empty() && !c.SelectedAnalyzers.empty(); })) {
    return invalid("invoked mutually exclusive functions: SetSkippedAnalyzers() and SetSelectedAnalyzers()");
  }
  // Testing and clearing happen in one locked call, and the result says whether this call did the
  // clearing. A second ValidateConfig finds the flag already false and does not warn again.
  bool clearedScratch = locked([](Config& c) {
    if (!c.EnableScratchHeuristics || c.ResourceType == kContainerImage) return false;
    c.EnableScratchHeuristics = false;
    return true;
  });
  // The warning is given after locked has returned, so a custom logger does not run inside the
  // lambda.
  if (clearedScratch) {
    logger::Warn("--enable-scratch-heuristics applies only to container scans; ignoring for this artifact type");
  }
  // The counterpart for process collection. With both flags on, a container image keeps only the
  // scratch heuristics, the local host keeps only process collection, and other types lose both
  // with two warnings.
  bool clearedProcesses = locked([](Config& c) {
    if (!c.EnableProcessCollection || c.ResourceType == kLocalhost) return false;
    c.EnableProcessCollection = false;
    return true;
  });
  if (clearedProcesses) {
    logger::Warn("--collect-processes applies only to localhost scans; ignoring for this artifact type");
  }
  return {};
}

// The whole Config is copied in one locked call, so the fields belong together, and setters called
// later do not alter the copy.
config::Config Client::snapshotConfig() {
  // Config's copy already copies every list; ToolInfo is a shared pointer.
  return locked([](Config& c) { return c; });
}

}  // namespace kestrix::sbomclient::clientv1

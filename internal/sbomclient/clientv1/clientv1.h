/*
 * Holds a run's settings in one mutex-guarded record and starts the work that uses them. GetSBOM,
 * WriteSBOM and ListScanners work on the copy from snapshotConfig, so a long scan does not hold
 * the lock, and a later setter call does not change the lists or plain fields the scan already
 * took. When the scan service is switched on, a finished SBOM passes on to it. Two free functions
 * support this path: one makes the work directory before a run, the other turns a scan failure
 * into a typed error.
 */
#pragma once
// The library client: the one owner of a run's settings. Every read and
// write of the record takes the client's lock.
#include <mutex>
#include <optional>

#include "internal/common/context.h"
#include "internal/config/config.h"
#include "pkg/sbomclient/sbomclient.h"

namespace kestrix::sbomclient::clientv1 {

// The mutex member makes a Client neither copyable nor movable, so callers share one through a
// pointer or reference.
class Client : public SBOMClient {
 public:
  Client();

  bool AreDebugFilePathsEnabled() override;
  bool AreDebugPropsEnabled() override;
  bool AreDefaultFileExclusionsDisabled() override;
  void DisableDebugProperties() override;
  void DisableDefaultFileExclusions() override;
  void DisableNativeScanners() override;
  void DisableQuillanScan() override;
  void EnableDebugFilePaths() override;
  void EnableDebugProperties() override;
  void EnableInventoryByLayer() override;
  void EnableLicenseCollection() override;
  // Adds "machine-learning" to the additional analyzers at each call, so two calls leave the name
  // in the list twice.
  void EnableMLModelCollection() override;
  void EnablePlugins() override;
  void EnableProcessCollection() override;
  void EnableQuillanScan() override;
  void EnableScratchHeuristics() override;
  std::vector<std::string> GetAdditionalAnalyzers() override;
  std::shared_ptr<ToolInfo> GetAdditionalToolInfo() override;
  std::string GetContainerCPUArch() override;
  // An unset password, like an unset username, is looked up in the environment when asked for.
  // snapshotConfig therefore shows only what a setter stored.
  std::string GetContainerRegistryPassword() override;
  std::string GetContainerRegistryUsername() override;
  std::string GetDUVRoleQRN() override;
  std::int64_t GetDirWalkDepth() override;
  std::vector<std::string> GetExcludeSuffixList() override;
  std::int64_t GetImageMaxPullSize() override;
  bool GetKRVOption() override;
  std::int64_t GetLayerMaxPullSize() override;
  std::int64_t GetMaxFileSize() override;
  std::int64_t GetMaxFileSizeContainer() override;
  std::int64_t GetMaxReadFileSize() override;
  std::vector<std::string> GetMultiScanPaths() override;
  std::string GetPathToInputArtifact() override;
  OutFmt GetQuillanScanFormat() override;
  ResourceType GetResourceType() override;
  bool GetRunAsApplication() override;
  Result<std::string> GetSBOM() override;
  Error WriteSBOM(const DocumentSink& sink) override;
  OutputFormat GetSBOMFormat() override;
  std::string GetSBOMOutputPath() override;
  SBOMSchema GetSBOMSchema() override;
  std::string GetScanSBOMEndpoint() override;
  std::string GetScanSBOMService() override;
  std::vector<std::string> GetSelectedAnalyzers() override;
  std::vector<std::string> GetSkippedAnalyzers() override;
  std::vector<std::string> GetSkippedFiles() override;
  std::int64_t GetTimeoutInSeconds() override;
  bool IsCloudMetadataSkipped() override;
  // A setter in spite of its name and void result: it sets the record's flag of the same name.
  void IsNestedPomXMLScannerDisabled() override;
  bool IsProgressBarDisabled() override;
  bool IsQuillanScanEnabled() override;
  bool IsTimeoutSet() override;
  Result<std::vector<ScannerInfo>> ListScanners() override;
  void MuteProgressBar() override;
  void MuteSTDOUT() override;
  Result<std::string> QuillanScanExistingSBOM(const std::string& sbom) override;
  void SetAdditionalAnalyzers(const std::vector<std::string>& analyzers) override;
  void SetAdditionalToolInfo(std::shared_ptr<ToolInfo> info) override;
  void SetContainerCPUArch(const std::string& arch) override;
  void SetContainerRegistryPassword(const std::string& password) override;
  void SetContainerRegistryUsername(const std::string& username) override;
  void SetCustomLogger(std::shared_ptr<logiface::Logger> logger) override;
  void SetDUVRoleQRN(const std::string& qrn) override;
  void SetDirWalkDepth(std::int64_t depth) override;
  void SetExcludeSuffixList(const std::vector<std::string>& suffixes) override;
  Error SetImageMaxPullSize(std::int64_t bytes) override;
  void SetKRVOption(bool krv) override;
  Error SetLayerMaxPullSize(std::int64_t bytes) override;
  void SetLuaPluginDir(const std::string& dir) override;
  // Writes the container limit as well as the general one. A negative value is refused with
  // InvalidClientConfig and leaves both as they were; 0 means no limit.
  Error SetMaxFileSize(std::int64_t bytes) override;
  Error SetMaxReadFileSize(std::int64_t bytes) override;
  // Replaces the earlier list, unlike the skipped-file, suffix and analyzer setters, which append.
  void SetMultiScanPaths(const std::vector<std::string>& paths) override;
  void SetPathToInputArtifact(const std::string& path) override;
  void SetQuillanScanFormat(const OutFmt& format) override;
  void SetResourceType(ResourceType type) override;
  void SetRunAsApplication(bool runAsApp) override;
  void SetSBOMFormat(OutputFormat format) override;
  void SetSBOMOutputPath(const std::string& path) override;
  void SetSBOMSchema(SBOMSchema schema) override;
  // Fills in what is still unset and keeps a walk depth or scan format chosen before. A read cap
  // of 0 counts as unset here and becomes 4 GiB, so a caller who wants no cap must set 0 after
  // this call.
  void SetSaneDefaults() override;
  void SetScanSBOMEndpoint(const std::string& endpoint) override;
  void SetScanSBOMService(const std::string& service) override;
  void SetSelectedAnalyzers(const std::vector<std::string>& analyzers) override;
  void SetSkippedAnalyzers(const std::vector<std::string>& analyzers) override;
  void SetSkippedFiles(const std::vector<std::string>& files) override;
  void SetTimeoutInSeconds(std::int64_t seconds) override;
  // Sets ZEL_PROFILE in the process environment, so the effect reaches beyond this client.
  Error SetZELProfile(const std::string& profile) override;
  Error SetZELRegion(const std::string& region) override;
  bool ShouldInventoryLayers() override;
  bool ShouldMuteSTDOUT() override;
  bool ShouldSkipPackageDeDuplication() override;
  void SkipCloudMetadata() override;
  void SkipPackageDeDuplication() override;
  // Not a pure check: it also clears the scratch and process-collection flags when the resource
  // type cannot use them, with a warning for each.
  Error ValidateConfig() override;

  // The common path of GetSBOM and QuillanScanExistingSBOM. With a time
  // limit set, the hand-off ends by deadline (for GetSBOM, the run's).
  Result<std::string> ScanSBOMWithQuillanScanService(const std::string& sbom);
  Result<std::string> ScanSBOMWithQuillanScanService(const std::string& sbom, std::optional<Context::Clock::time_point> deadline);

  // A copy of the record taken within one hold of the lock; its lists are
  // fresh copies, ToolInfo stays shared.
  config::Config snapshotConfig();

 private:
  // Runs f on the record under the lock. The plain auto return type drops references, so a caller
  // gets a copy and not a reference into the record.
  template <class F>
  auto locked(F&& f) {
    // std::mutex is not recursive, so f must not call a method of this client that locks again.
    std::lock_guard<std::mutex> lock(mutex);
    // The result is built before the guard is destroyed, so the copy is finished while the lock is
    // still held.
    return f(config);
  }

  // Reached through locked, so that no caller sees a half-made change.
  config::Config config;
  std::mutex mutex;
};

// A KestrixError for a failed scan request: the scan error's type mapped by
// the fixed table, else "PelnorQuillanScanSbomFailed"; the message is the
// received error's whole text.
Error convertQuillanScanError(const Error& err);

// Makes ".quillan-kestrix" (mode 0700) in the home directory, or in the
// current directory when the home directory is unknown.
Error createKestrixWorkDir();

}  // namespace kestrix::sbomclient::clientv1

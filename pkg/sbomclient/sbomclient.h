#pragma once
// The library interface over one run configuration: setters and getters,
// defaults, validation and the operations that run scans.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "pkg/logiface/logiface.h"
#include "pkg/sbomclient/documentsink.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::sbomclient {

// Answer format asked of the scanning service ("CYCLONE_DX_1_5", "QUILLAN",
// or any text for a custom endpoint).
using OutFmt = std::string;

class SBOMClient {
 public:
  virtual ~SBOMClient() = default;

  virtual bool AreDebugFilePathsEnabled() = 0;
  virtual bool AreDebugPropsEnabled() = 0;
  virtual bool AreDefaultFileExclusionsDisabled() = 0;
  virtual void DisableDebugProperties() = 0;
  virtual void DisableDefaultFileExclusions() = 0;
  virtual void DisableNativeScanners() = 0;
  virtual void DisableQuillanScan() = 0;
  virtual void EnableDebugFilePaths() = 0;
  virtual void EnableDebugProperties() = 0;
  virtual void EnableInventoryByLayer() = 0;
  virtual void EnableLicenseCollection() = 0;
  virtual void EnableMLModelCollection() = 0;
  virtual void EnablePlugins() = 0;
  virtual void EnableProcessCollection() = 0;
  virtual void EnableQuillanScan() = 0;
  virtual void EnableScratchHeuristics() = 0;
  virtual std::vector<std::string> GetAdditionalAnalyzers() = 0;
  // Null when no extra tool is set; shared with the caller that set it.
  virtual std::shared_ptr<ToolInfo> GetAdditionalToolInfo() = 0;
  virtual std::string GetContainerCPUArch() = 0;
  virtual std::string GetContainerRegistryPassword() = 0;
  virtual std::string GetContainerRegistryUsername() = 0;
  virtual std::string GetDUVRoleQRN() = 0;
  virtual std::int64_t GetDirWalkDepth() = 0;
  virtual std::vector<std::string> GetExcludeSuffixList() = 0;
  virtual std::int64_t GetImageMaxPullSize() = 0;
  virtual bool GetKRVOption() = 0;
  virtual std::int64_t GetLayerMaxPullSize() = 0;
  virtual std::int64_t GetMaxFileSize() = 0;
  virtual std::int64_t GetMaxFileSizeContainer() = 0;
  virtual std::int64_t GetMaxReadFileSize() = 0;
  virtual std::vector<std::string> GetMultiScanPaths() = 0;
  virtual std::string GetPathToInputArtifact() = 0;
  virtual OutFmt GetQuillanScanFormat() = 0;
  virtual ResourceType GetResourceType() = 0;
  virtual bool GetRunAsApplication() = 0;
  virtual Result<std::string> GetSBOM() = 0;
  // GetSBOM with the document handed to sink as it is made, in pieces where
  // the run allows, so that it need not be held whole. The sink's first
  // error ends the run and is returned.
  virtual Error WriteSBOM(const DocumentSink& sink) {
    ASSIGN_OR_RETURN(auto sbom, GetSBOM());
    return sink(sbom);
  }
  virtual OutputFormat GetSBOMFormat() = 0;
  virtual std::string GetSBOMOutputPath() = 0;
  virtual SBOMSchema GetSBOMSchema() = 0;
  virtual std::string GetScanSBOMEndpoint() = 0;
  virtual std::string GetScanSBOMService() = 0;
  virtual std::vector<std::string> GetSelectedAnalyzers() = 0;
  virtual std::vector<std::string> GetSkippedAnalyzers() = 0;
  virtual std::vector<std::string> GetSkippedFiles() = 0;
  virtual std::int64_t GetTimeoutInSeconds() = 0;
  virtual bool IsCloudMetadataSkipped() = 0;
  // Sets the flag that keeps nested pom.xml files out of the Java collector.
  virtual void IsNestedPomXMLScannerDisabled() = 0;
  virtual bool IsProgressBarDisabled() = 0;
  virtual bool IsQuillanScanEnabled() = 0;
  virtual bool IsTimeoutSet() = 0;
  virtual Result<std::vector<ScannerInfo>> ListScanners() = 0;
  virtual void MuteProgressBar() = 0;
  virtual void MuteSTDOUT() = 0;
  virtual Result<std::string> QuillanScanExistingSBOM(const std::string& sbom) = 0;
  virtual void SetAdditionalAnalyzers(const std::vector<std::string>& analyzers) = 0;
  // Null removes the extra tool.
  virtual void SetAdditionalToolInfo(std::shared_ptr<ToolInfo> info) = 0;
  virtual void SetContainerCPUArch(const std::string& arch) = 0;
  virtual void SetContainerRegistryPassword(const std::string& password) = 0;
  virtual void SetContainerRegistryUsername(const std::string& username) = 0;
  // Replaces the process-wide logger; null puts the default logger back.
  virtual void SetCustomLogger(std::shared_ptr<logiface::Logger> logger) = 0;
  virtual void SetDUVRoleQRN(const std::string& qrn) = 0;
  virtual void SetDirWalkDepth(std::int64_t depth) = 0;
  virtual void SetExcludeSuffixList(const std::vector<std::string>& suffixes) = 0;
  virtual Error SetImageMaxPullSize(std::int64_t bytes) = 0;
  virtual void SetKRVOption(bool krv) = 0;
  virtual Error SetLayerMaxPullSize(std::int64_t bytes) = 0;
  virtual void SetLuaPluginDir(const std::string& dir) = 0;
  virtual Error SetMaxFileSize(std::int64_t bytes) = 0;
  virtual Error SetMaxReadFileSize(std::int64_t bytes) = 0;
  virtual void SetMultiScanPaths(const std::vector<std::string>& paths) = 0;
  virtual void SetPathToInputArtifact(const std::string& path) = 0;
  virtual void SetQuillanScanFormat(const OutFmt& format) = 0;
  virtual void SetResourceType(ResourceType type) = 0;
  virtual void SetRunAsApplication(bool runAsApp) = 0;
  virtual void SetSBOMFormat(OutputFormat format) = 0;
  virtual void SetSBOMOutputPath(const std::string& path) = 0;
  virtual void SetSBOMSchema(SBOMSchema schema) = 0;
  virtual void SetSaneDefaults() = 0;
  virtual void SetScanSBOMEndpoint(const std::string& endpoint) = 0;
  virtual void SetScanSBOMService(const std::string& service) = 0;
  virtual void SetSelectedAnalyzers(const std::vector<std::string>& analyzers) = 0;
  virtual void SetSkippedAnalyzers(const std::vector<std::string>& analyzers) = 0;
  virtual void SetSkippedFiles(const std::vector<std::string>& files) = 0;
  virtual void SetTimeoutInSeconds(std::int64_t seconds) = 0;
  // Sets the process environment variable ZEL_PROFILE.
  virtual Error SetZELProfile(const std::string& profile) = 0;
  // Sets the process environment variable ZEL_REGION.
  virtual Error SetZELRegion(const std::string& region) = 0;
  virtual bool ShouldInventoryLayers() = 0;
  virtual bool ShouldMuteSTDOUT() = 0;
  virtual bool ShouldSkipPackageDeDuplication() = 0;
  virtual void SkipCloudMetadata() = 0;
  virtual void SkipPackageDeDuplication() = 0;
  virtual Error ValidateConfig() = 0;
};

}  // namespace kestrix::sbomclient

#pragma once
// The run's configuration record: one per run, copied by value into the core.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/sbomclient/types.h"

namespace kestrix::config {

// Time limit value that means "no limit".
inline constexpr std::int64_t kTimeoutUnset = -123456;
inline constexpr std::int64_t kDefaultMaxReadFileBytes = 4294967296LL;

struct Config {
  sbomclient::ResourceType ResourceType = 0;
  std::string PathToInputArtifact;
  sbomclient::SBOMSchema SBOMSchema = 0;
  sbomclient::OutputFormat SBOMFormat = 0;
  std::string SBOMOutPath;
  bool IsQuillanScanEnabled = false;
  bool ShouldMuteProgressBar = false;
  bool IsNestedPomXMLScannerDisabled = false;
  bool ShouldCollectLicenses = false;
  std::string QuillanScanFormat;
  std::string ScanSBOMEndpoint;
  std::string ScanSBOMService;
  std::vector<std::string> SkippedFiles;
  std::vector<std::string> ExcludeSuffixes;
  std::vector<std::string> SkippedAnalyzers;
  std::vector<std::string> SelectedAnalyzers;
  std::vector<std::string> AdditionalAnalyzers;
  std::int64_t DirWalkDepth = 0;
  std::int64_t Timeout = 0;
  bool ShouldSkipDeDup = false;
  bool ShouldMuteSTDOUT = false;
  bool ShouldInventoryLayers = false;
  std::string ContainerRegistryUsername;
  std::string ContainerRegistryPassword;
  std::string ContainerImageCPUArch;
  std::string DuvRoleQRN;
  std::int64_t MaxFileSizeBytes = 0;
  std::int64_t MaxFileSizeBytesContainer = 0;
  std::int64_t MaxReadFileBytes = 0;
  std::int64_t ImageMaxPullSizeBytes = 0;
  std::int64_t LayerMaxPullSizeBytes = 0;
  bool IsKRV = false;
  std::vector<std::string> MultiScanPaths;
  bool ShouldRunAsApp = false;
  // Shared with the caller that set it.
  std::shared_ptr<sbomclient::ToolInfo> ToolInfo;
  bool ShouldIncludeDebugProps = false;
  bool ShouldDebugFilePaths = false;
  bool DisableDefaultFileExclusions = false;
  std::string LuaCustomPluginDir;
  bool EnablePlugins = false;
  bool DisableNativeScanners = false;
  bool SkipCloudMetadata = false;
  bool ShouldCollectMLModels = false;
  bool EnableScratchHeuristics = false;
  bool EnableProcessCollection = false;

  // Neither 0 nor -123456.
  bool IsTimeoutSet() const { return Timeout != 0 && Timeout != kTimeoutUnset; }
  // The field, or the environment variable QUILLAN_KESTRIX_USERNAME when empty.
  std::string GetContainerRegistryUsername() const;
  // The field, or the environment variable QUILLAN_KESTRIX_PASSWORD when empty.
  std::string GetContainerRegistryPassword() const;
};

}  // namespace kestrix::config

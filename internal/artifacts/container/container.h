#pragma once
// The artifact of the container subcommand: one image, unpacked layer by
// layer into the staging directory and scanned there. Target paths are
// image paths ("/etc/os-release"), resolved inside the staging directory.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/base/baseartifact.h"
#include "internal/artifacts/container/image.h"
#include "internal/artifacts/container/loader.h"
#include "internal/artifacts/container/unpacker.h"
#include "internal/artifacts/imageconfig.h"
#include "internal/findings/findings.h"

namespace kestrix::artifacts::container {

// The name of the single file list of a squashed walk.
inline constexpr const char* kSquashedLayer = "squashed_layer";

struct imageMetadata {
  std::string imageID, cpuArch, author, dockerVersion, baseLayer;
  std::vector<std::string> layerDiffIDs;
};

class ArtifactContainer : public base::BaseArtifact, public ContainerImageConfigProvider {
 public:
  ArtifactContainer(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus,
                    ImageBackends backends = DefaultImageBackends());

  Error Analyze(const Context& ctx) override;
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override;
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context& ctx) override;
  Error PreProcess(const Context& ctx) override;

  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Result<std::string> EvalSymlinks(const std::string& path);

  const FileList& GetFileList() const override;
  std::vector<EnvVars> GetEnvVars() const override;
  Result<std::shared_ptr<const ImageConfigFile>> GetContainerImageConfig() const override { return imageConfig; }

  // The properties of the subject component so far.
  const std::vector<properties::Property>& ArtifactProperties() const { return props; }
  const std::vector<properties::Property>& OSProperties() const { return osProperties; }
  const std::vector<filesInLayer>& FileLists() const { return layerFiles; }

  // Steps of Init and PreProcess, open for tests.
  Error initImage();
  Error validateImageLayout();
  Error enforcePullSizeLimits();
  Result<Manifest> getImageManifest();
  Error WalkArtifact(const Context& ctx, const std::vector<std::string>& skip);
  std::vector<std::string> getFilesToSkip() const;
  Result<imageMetadata> retrieveImageMetadata() const;
  void InitEntrypointParser();
  std::vector<std::string> parseEntrypointAbsolutePaths(const std::vector<std::string>& elements) const;

 private:
  Error preProcess(const Context& ctx);
  void analyze(const Context& ctx);
  void initSystemInfo();

  ImageBackends backends_;
  std::vector<filesInLayer> layerFiles;
  std::string currentLayer;
  std::string imagePath;
  std::shared_ptr<Image> imageHandle;
  std::shared_ptr<const ImageConfigFile> imageConfig;
  std::string dockerVersion;
  bool isLocalImage = false;
  std::string imageSource;  // the source that gave the image
  std::vector<EnvVars> environmentVars;
  std::atomic<bool> exited_{false};
};

std::shared_ptr<ArtifactContainer> NewArtifactContainer(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                                        std::shared_ptr<EventBus> eventBus);

// Default scanner groups of container images.
const std::vector<std::string>& DefaultScannerGroups();

// C:\Windows\Temp -> /Files/Windows/Temp; d:/data -> /data.
std::string normalizePathForContainer(const std::string& path);
// /Files/Windows/x.dll -> C:\Windows\x.dll.
std::string normalizePathForWindows(const std::string& path);

std::string readDockerVersion(const Image& image);
std::vector<properties::Property> convertImageMetadataToArtifactProperties(const imageMetadata& m);
std::vector<properties::Property> convertImageEntrypointMetadataToArtifactProperties(
    const std::string& workdir, const std::vector<std::string>& entrypoint, const std::vector<std::string>& cmd);

// Keeps the layered findings whose package URL a squashed finding shares,
// when both kinds are present; otherwise the list unchanged.
std::vector<PackageFindingPtr> PruneUninstalledPackages(const std::vector<PackageFindingPtr>& findings);

}  // namespace kestrix::artifacts::container

#pragma once
// Unpacking an image's layers into the staging directory, top layer first,
// with whiteouts and opaque directories applied; Windows registry hives are
// staged under fixed names in /Hives.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/artifacts/container/image.h"
#include "internal/artifacts/container/tarreader.h"

namespace kestrix::artifacts::container {

// One file list of the walk.
struct filesInLayer {
  std::string layerDiffID;
  FileList fileList;
};

class layerFileStager {
 public:
  virtual ~layerFileStager() = default;
  // Whether this stager takes the entry, and the rooted path it goes to.
  virtual std::pair<bool, std::string> canStage(int layerIndex, const TarHeader& h) = 0;
  virtual void finalizeLayer() = 0;
  virtual Error stage(const std::string& path, const TarHeader& h, TarReader& content) = 0;
};

struct linkInfo {
  std::string targetPath;
  char linkType = '2';
};

class defaultFileStager : public layerFileStager {
 public:
  defaultFileStager(std::int64_t maxFileSize, std::vector<std::string> filesToSkip);
  std::pair<bool, std::string> canStage(int layerIndex, const TarHeader& h) override;
  void finalizeLayer() override;
  Error stage(const std::string& path, const TarHeader& h, TarReader& content) override;
  // Creates the recorded links; a path whose link fails leaves its list.
  void stageLinks(std::vector<filesInLayer>& lists);

  bool validateAndMarkFileAsProcessed(const TarHeader& h, const std::string& path, bool whiteout);
  bool inWhitedOutDir(const std::string& path) const;
  bool isFileExcluded(const TarHeader& h, const std::string& path) const;

  std::int64_t maxFileSize;
  std::vector<std::string> filesToSkip;
  std::map<std::string, bool> visitedFiles;
  std::map<std::string, linkInfo> fileLinks;
  std::vector<std::string> opaqueWhiteoutDirs;
};

class registryFileStager : public layerFileStager {
 public:
  explicit registryFileStager(int layerCountDigits) : layerCountDigits(layerCountDigits) {}
  std::pair<bool, std::string> canStage(int layerIndex, const TarHeader& h) override;
  void finalizeLayer() override {}
  Error stage(const std::string& path, const TarHeader& h, TarReader& content) override;

  int layerCountDigits;
};

// Decimal digits of the number of diff IDs; 1 when there are none.
int countLayerDigits(const ImageConfigFile& cfg);

// "image unpacking was cancelled"
const Error& ErrUnpackCancelled();

class ImageUnpacker {
 public:
  // cancelled, when given, is asked before every entry.
  ImageUnpacker(std::shared_ptr<Image> image, std::shared_ptr<const ImageConfigFile> cfg, std::int64_t maxFileSize,
                std::vector<std::string> filesToSkip, std::function<bool()> cancelled = nullptr);

  // The file lists, top layer first.
  Result<std::vector<filesInLayer>> unpack();
  Result<std::pair<std::string, std::int64_t>> getLayerInfo(const std::vector<std::shared_ptr<Layer>>& layers,
                                                            std::size_t index);
  Result<std::pair<std::string, std::int64_t>> getLayerInfoFromMetadata(
      const std::vector<std::shared_ptr<Layer>>& layers, std::size_t index);
  Result<std::vector<std::string>> processLayer(const Layer& layer, int index);

  std::shared_ptr<Image> image;
  std::shared_ptr<const ImageConfigFile> imageConfig;
  std::vector<std::unique_ptr<layerFileStager>> fileStagers;
  defaultFileStager* defaultStager = nullptr;
  // The image as a failure names it ("image tarball x.tar"); may be empty.
  std::string source;

 private:
  // A layer's failure, typed by its cause, naming the layer, the image and
  // the entry being read.
  Error layerFailure(const Error& cause, const std::string& diffID, std::size_t k, std::size_t n) const;

  std::function<bool()> cancelled_;
  std::string entry_;  // the entry being read, "" between entries
};

}  // namespace kestrix::artifacts::container

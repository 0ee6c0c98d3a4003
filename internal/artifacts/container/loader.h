#pragma once
// Finding the image of a container scan: an image tarball at the given path,
// else the local container engine, else a remote registry; and the checks
// made from the manifest before any layer is read.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/container/image.h"
#include "internal/artifacts/container/tarreader.h"
#include "internal/config/config.h"

namespace kestrix::artifacts::container {

// The local container engine as the loader uses it.
class EngineClient {
 public:
  virtual ~EngineClient() = default;
  // The exported image tarball of the references.
  virtual Result<ReadFn> ImageSave(const std::vector<std::string>& refs) = 0;
  virtual Error Close() = 0;
};

// How the loader reaches the engine and the registry; tests and later
// sources replace them.
struct ImageBackends {
  std::function<Result<std::unique_ptr<EngineClient>>()> newEngineClient;
  std::function<Result<std::shared_ptr<Image>>(const std::string& ref, const config::Config& cfg)> fetchRemote;
};
// The engine client and the registry client of this build.
ImageBackends DefaultImageBackends();

using loadImageFunc = std::function<Result<std::shared_ptr<Image>>(const std::string&)>;

class imageLoader {
 public:
  imageLoader(const config::Config& cfg, ImageBackends backends);
  ~imageLoader() { close(); }

  struct Loaded {
    std::shared_ptr<Image> image;
    bool isLocal = false;
    std::string source;  // "tarball", "local" or "remote"
  };
  Result<Loaded> loadImage();
  void close();

  Result<std::shared_ptr<Image>> tryInitTarball(const std::string& path);
  Result<std::shared_ptr<Image>> tryInitLocalImage(const std::string& ref);
  Result<std::shared_ptr<Image>> tryDownloadRemoteImage(const std::string& ref);
  Result<std::string> saveLocalImageToStagingDir(const std::string& ref);

 private:
  const config::Config& config;
  ImageBackends backends;
  std::unique_ptr<EngineClient> dockerClient;
};

// The source ("tarball", "local") of a failure that ends the load at once:
// an image tarball named by the user that cannot be read, or a local-engine
// export that failed after the engine had the image; "" for other errors.
std::string FinalSourceOf(const Error& e);

// True when the file's content type is "application/x-tar".
bool isTarball(const std::string& path);

// The accepted media types.
bool isAcceptedConfigMediaType(const std::string& mt);
bool isAcceptedLayerMediaType(const std::string& mt);

// The limits on the compressed size the manifest declares; 0 or less is off.
struct pullSizeLimits {
  std::int64_t image = 0;
  std::int64_t layer = 0;
  // No error, or a typed one.
  Error enforce(const Manifest* m) const;
};

}  // namespace kestrix::artifacts::container

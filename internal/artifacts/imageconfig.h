#pragma once
// The configuration document of a container image, as far as the scan uses
// it, and the interface through which an artifact offers it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::artifacts {

struct ImageHistory {
  std::string Author;
  std::string Created;
  std::string CreatedBy;
  std::string Comment;
  bool EmptyLayer = false;
};

struct ImageRootFS {
  std::string Type;
  std::vector<std::string> DiffIDs;  // "sha256:<hex>", base layer first
};

// The "config" object: how a container of the image runs.
struct ImageRunConfig {
  std::string User;
  std::vector<std::string> Env;
  std::vector<std::string> Entrypoint;
  std::vector<std::string> Cmd;
  std::string WorkingDir;
  std::vector<std::string> Shell;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> ExposedPorts;
  std::string StopSignal;
};

struct ImageConfigFile {
  std::string Architecture;
  std::string Author;
  std::string Container;
  std::string Created;
  std::string DockerVersion;
  std::string OS;
  std::string OSVersion;
  std::string Variant;
  std::vector<ImageHistory> History;
  ImageRootFS RootFS;
  ImageRunConfig Config;
};

// Offered by the container image artifact; the configuration is null until
// the image is loaded.
class ContainerImageConfigProvider {
 public:
  virtual ~ContainerImageConfigProvider() = default;
  virtual Result<std::shared_ptr<const ImageConfigFile>> GetContainerImageConfig() const = 0;
};

}  // namespace kestrix::artifacts

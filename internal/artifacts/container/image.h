#pragma once
// The image object the container artifact works on: its manifest, its
// configuration and its layers, whatever source it came from.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/container/tarreader.h"
#include "internal/artifacts/imageconfig.h"
#include "internal/common/result.h"

namespace kestrix::artifacts::container {

// A content digest: algorithm and hexadecimal value.
struct Hash {
  std::string Algorithm;
  std::string Hex;
  std::string String() const { return Algorithm + ":" + Hex; }
  bool operator==(const Hash&) const = default;
};

// "sha256:<hex>" and the like; refuses anything else.
Result<Hash> ParseHash(const std::string& s);

struct Descriptor {
  std::string MediaType;
  std::int64_t Size = 0;
  Hash Digest;
};

struct Manifest {
  std::int64_t SchemaVersion = 2;
  std::string MediaType;
  Descriptor Config;
  std::vector<Descriptor> Layers;
};

inline constexpr const char* kDockerConfigMediaType = "application/vnd.docker.container.image.v1+json";
inline constexpr const char* kDockerManifestMediaType = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr const char* kDockerLayerMediaType = "application/vnd.docker.image.rootfs.diff.tar";
inline constexpr const char* kDockerGzipLayerMediaType = "application/vnd.docker.image.rootfs.diff.tar.gzip";
inline constexpr const char* kOCIZstdLayerMediaType = "application/vnd.oci.image.layer.v1.tar+zstd";

// The uncompressed content of a layer. Verify reads what is left and checks
// the layer against the digests and size it was declared with.
class LayerReader {
 public:
  virtual ~LayerReader() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  virtual Error Verify() = 0;
};

class Layer {
 public:
  virtual ~Layer() = default;
  virtual Result<Hash> DiffID() const = 0;
  virtual Result<std::unique_ptr<LayerReader>> Uncompressed() const = 0;
};

class Image {
 public:
  virtual ~Image() = default;
  virtual Result<std::vector<std::shared_ptr<Layer>>> Layers() const = 0;
  virtual Result<std::shared_ptr<const ImageConfigFile>> ConfigFile() const = 0;
  virtual Result<std::string> RawConfigFile() const = 0;
  // The digest of the raw configuration.
  virtual Result<Hash> ConfigName() const = 0;
  virtual Result<Manifest> GetManifest() const = 0;
};

// Parses a configuration document; type errors read "json: cannot unmarshal
// ...", syntax errors "invalid character '...' ...".
Result<std::shared_ptr<const ImageConfigFile>> ParseConfigFile(const std::string& raw);

// SHA-256 of data, written as lower-case hexadecimal.
std::string Sha256Hex(std::string_view data);

}  // namespace kestrix::artifacts::container

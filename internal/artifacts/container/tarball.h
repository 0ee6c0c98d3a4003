#pragma once
// Image tarballs in the layout that `docker save` and `skopeo copy ...
// docker-archive:` write: manifest.json, the configuration and one tar per
// layer, each layer plain, gzip or zstd.
#include <memory>
#include <string>

#include "internal/artifacts/container/image.h"

namespace kestrix::artifacts::container {

// The largest configuration document or manifest.json that is read.
inline constexpr std::int64_t kMaxMetadataFileSize = 64 << 20;

// Opens the image tarball at path; it must hold exactly one image. The
// layers are read from the file when they are asked for.
Result<std::shared_ptr<Image>> OpenImageTarball(const std::string& path);

}  // namespace kestrix::artifacts::container

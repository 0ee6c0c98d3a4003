#pragma once
// A client of the registry distribution protocol: the version check with
// its authentication challenge (basic or bearer token), manifests by tag or
// digest, image indexes and manifest lists resolved by platform, and blobs
// streamed and checked against their digests and sizes.
#include <memory>
#include <optional>
#include <string>

#include "internal/artifacts/container/credentials.h"
#include "internal/artifacts/container/image.h"
#include "internal/artifacts/container/reference.h"
#include "internal/artifacts/container/transport.h"

namespace kestrix::artifacts::container {

inline constexpr const char* kOCIManifestMediaType = "application/vnd.oci.image.manifest.v1+json";
inline constexpr const char* kOCIIndexMediaType = "application/vnd.oci.image.index.v1+json";
inline constexpr const char* kDockerManifestListMediaType =
    "application/vnd.docker.distribution.manifest.list.v2+json";

// The largest manifest or index that is read.
inline constexpr std::size_t kMaxManifestSize = 4 << 20;

struct RemoteOptions {
  // The platform taken from a multi-platform image; linux/amd64 when unset.
  std::optional<Platform> platform;
  // Anonymous when unset.
  Authenticator auth;
  HTTPTimeouts timeouts;
  // "http" or "https"; empty: plain HTTP for loopback registries, else HTTPS.
  std::string scheme;
};

// The image the reference names. The manifest is read now; the
// configuration when it is first asked for, layer data when a layer is read.
Result<std::shared_ptr<Image>> FetchRemoteImage(const Reference& ref, const RemoteOptions& opts);

}  // namespace kestrix::artifacts::container

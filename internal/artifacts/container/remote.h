#pragma once
// The registry source of the image loader: the reference, the credentials
// and the platform of a run turned into a registry pull.
#include <memory>
#include <string>

#include "internal/artifacts/container/image.h"
#include "internal/artifacts/container/registry.h"
#include "internal/config/config.h"

namespace kestrix::artifacts::container {

// Basic authentication when a user name is known (option or
// QUILLAN_KESTRIX_USERNAME; the password may be empty), else the container
// tools' credential store.
void appendAuthOption(RemoteOptions& opts, const config::Config& cfg);
// The --platform value; a malformed one is logged and the default kept.
void appendPlatformOption(RemoteOptions& opts, const config::Config& cfg);

Result<std::shared_ptr<Image>> fetchRemoteImage(const std::string& reference, const config::Config& cfg);

}  // namespace kestrix::artifacts::container

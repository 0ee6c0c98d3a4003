#pragma once
// The only constructor of library clients.
#include <memory>
#include <optional>
#include <string>

#include "internal/common/result.h"
#include "pkg/sbomclient/sbomclient.h"

namespace kestrix::sbomclientFactory {

// A new client with debug properties on. Only the default client exists, so
// any version argument is refused ("invalid client version provided").
Result<std::shared_ptr<sbomclient::SBOMClient>> NewSBOMClient(std::optional<std::string> version = std::nullopt);

}  // namespace kestrix::sbomclientFactory

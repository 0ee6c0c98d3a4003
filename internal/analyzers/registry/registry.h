#pragma once
#include <vector>

#include "internal/common/result.h"
#include "internal/config/config.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::registry {

// Every scanner a run with this configuration could use.
Result<std::vector<sbomclient::ScannerInfo>> ListScanners(const config::Config& cfg);

}  // namespace kestrix::analyzers::registry

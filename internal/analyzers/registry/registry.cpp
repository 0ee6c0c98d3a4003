#include "internal/analyzers/registry/registry.h"

namespace kestrix::analyzers::registry {

Result<std::vector<sbomclient::ScannerInfo>> ListScanners(const config::Config&) {
  return std::vector<sbomclient::ScannerInfo>{};
}

}  // namespace kestrix::analyzers::registry

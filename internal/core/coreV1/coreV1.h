#pragma once
#include <string>

#include "internal/common/result.h"
#include "internal/config/config.h"

namespace kestrix::core::coreV1 {

// The core run: one configuration record in, one SBOM document out.
struct CoreV1 {
  Result<std::string> AnalyzeArtifact(config::Config cfg) const;
};

}  // namespace kestrix::core::coreV1

#pragma once
// Whether the running host's kernel is live-patched, and which
// vulnerabilities its active live patches fix.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/packagemetadata.h"
#include "internal/common/result.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {

inline constexpr const char* kLivePatchDir = "/sys/kernel/livepatch/";

class LiveKernelPatchingDetector {
 public:
  virtual ~LiveKernelPatchingDetector() = default;
  virtual Result<std::vector<std::string>> GetLivePatchedCVEs() const = 0;
  // Only the keys of the owned-file map (name "@" version "-" release) are read.
  virtual Result<bool> IsLivePatchingEnabled(const ArtifactMap& installed) const = 0;
};

// Reads the live-patch directory of the local host (not of the target).
class PelnorLinuxLivePatchingDetector : public LiveKernelPatchingDetector {
 public:
  explicit PelnorLinuxLivePatchingDetector(std::string dir = kLivePatchDir) : dir_(std::move(dir)) {}
  Result<std::vector<std::string>> GetLivePatchedCVEs() const override;
  Result<bool> IsLivePatchingEnabled(const ArtifactMap& installed) const override;

 private:
  std::string dir_;
};

class NoOpLivePatchingDetector : public LiveKernelPatchingDetector {
 public:
  Result<std::vector<std::string>> GetLivePatchedCVEs() const override { return std::vector<std::string>{}; }
  Result<bool> IsLivePatchingEnabled(const ArtifactMap&) const override { return false; }
};

// The shared instances.
const LiveKernelPatchingDetector& PelnorLinuxDetector();
const LiveKernelPatchingDetector& NoOpDetector();

// The map has the key name, or a key beginning with name "@".
bool hasPackage(const ArtifactMap& installed, const std::string& name);
bool isValidLivePatchedCVEModule(const std::string& name, bool isDir);
// livepatch_CVE_2024_1234 -> CVE-2024-1234.
std::string CVEFormater(const std::string& moduleName);

}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector

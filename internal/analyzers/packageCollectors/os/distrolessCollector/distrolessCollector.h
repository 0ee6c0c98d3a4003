#pragma once
// The "distroless-collector": the Debian packages of distroless images, one
// small control file per package below /var/lib/dpkg/status.d/.
#include <memory>
#include <string>
#include <string_view>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/frame.h"

namespace kestrix::analyzers::packageCollectors::os::distrolessCollector {

inline constexpr const char* kTopic = "found-distroless-package-file";

struct DistrolessPackage {
  std::string Name;
  std::string Version;
  std::string Architecture;
};

// The last "Package: ", "Version: " and "Architecture: " values of a plain
// text control file; no name, or content that is not plain text, is an error.
Result<DistrolessPackage> GetDistrolessPackage(std::string_view data, const std::string& path);

// The finding of the control file at path, or why there is none (logged
// at Debug).
Result<Findings> Parse(const Event& ev, const std::string& path);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::distrolessCollector

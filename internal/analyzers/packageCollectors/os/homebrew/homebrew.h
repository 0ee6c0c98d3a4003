#pragma once
// The "homebrew" collector: formulae from the install receipts of a Homebrew
// Cellar, name and version from the receipt's path, checked against the
// receipt's stable version.
#include <memory>
#include <string>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/frame.h"

namespace kestrix::analyzers::packageCollectors::os::homebrew {

inline constexpr const char* kTopic = "EventNameFoundHomebrewReceipt";

struct HomeBrewPkg {
  std::string PkgName;
  std::string PkgVersion;
};

// Formula name (without an "@" variant) and version directory of a path
// of the form .../Cellar/<formula>[@variant]/<version>/<receipt>.
HomeBrewPkg FindPkgInfo(const std::string& path);

// The package of one receipt: the stable version wins over the directory's.
HomeBrewPkg CreatePkg(artifacts::FS& files, const std::string& path);

// The finding of the receipt at path; none for a path outside a Cellar.
Result<Findings> Parse(const Event& ev, const std::string& path);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::homebrew

#include "internal/analyzers/filescanners/os/distroless/distroless.h"

namespace kestrix::analyzers::filescanners::os::distroless {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string distrolessDpkgPkgDir)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      distrolessDpkgPkgDir(std::move(distrolessDpkgPkgDir)) {}

}  // namespace kestrix::analyzers::filescanners::os::distroless

#include "internal/analyzers/filescanners/os/dpkg/dpkg.h"

namespace kestrix::analyzers::filescanners::os::dpkg {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::set<std::string> dpkgStatusPaths)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      dpkgStatusPaths(std::move(dpkgStatusPaths)) {}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  return {dpkgStatusPaths.begin(), dpkgStatusPaths.end()};
}

}  // namespace kestrix::analyzers::filescanners::os::dpkg

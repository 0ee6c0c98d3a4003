#include "internal/analyzers/filescanners/os/freebsd/freebsd.h"

namespace kestrix::analyzers::filescanners::os::freebsd {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::set<std::string> pkgDatabasePaths)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      pkgDatabasePaths(std::move(pkgDatabasePaths)) {}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  return {pkgDatabasePaths.begin(), pkgDatabasePaths.end()};
}

}  // namespace kestrix::analyzers::filescanners::os::freebsd

/*
 * Looks for known dpkg status paths in the file list and publishes the first one met, so a scan
 * sends at most one event. The same set of paths serves as the localhost default.
 */
#include "internal/analyzers/filescanners/os/dpkg/dpkg.h"

namespace kestrix::analyzers::filescanners::os::dpkg {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::set<std::string> dpkgStatusPaths)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      dpkgStatusPaths(dpkgStatusPaths.begin(), dpkgStatusPaths.end()) {}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  return {dpkgStatusPaths.begin(), dpkgStatusPaths.end()};
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  // Later status files (a chroot copy, a backup root) are ignored.
  for (const auto& p : files.Files()) {
    // File-list order decides, not set order: a /root copy listed first wins over
    // /var/lib/dpkg/status.
    if (dpkgStatusPaths.count(p)) {
      publish(kTopic, {std::string(p)}, props);
      return;
    }
  }
}

}  // namespace kestrix::analyzers::filescanners::os::dpkg

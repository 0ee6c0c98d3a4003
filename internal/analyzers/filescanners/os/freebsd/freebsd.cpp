/*
 * Publishes the listed paths that are known package databases, all in one event, and does so only
 * when the platform is freebsd. The localhost defaults come from the same set but are returned
 * without a platform check.
 */
#include "internal/analyzers/filescanners/os/freebsd/freebsd.h"

#include "internal/logger/logger.h"

namespace kestrix::analyzers::filescanners::os::freebsd {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::set<std::string> pkgDatabasePaths)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      pkgDatabasePaths(pkgDatabasePaths.begin(), pkgDatabasePaths.end()) {}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  return {pkgDatabasePaths.begin(), pkgDatabasePaths.end()};
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact || artifact->GetPlatform() != "freebsd") return;
  auto paths = selectPaths(ctx, [this](std::string_view p) { return pkgDatabasePaths.count(p) > 0; });
  publish(kTopic, paths, props);
  // Several databases only cause a warning; the event above has already carried all of them.
  if (paths.size() >= 2) logger::Warn("found multiple FreeBSD package database files: ", paths);
}

}  // namespace kestrix::analyzers::filescanners::os::freebsd

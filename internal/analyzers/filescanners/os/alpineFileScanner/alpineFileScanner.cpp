/*
 * Picks a single apk database out of the file list and publishes it. The OS ID chooses a
 * preference order, and the first path of that order found in the list wins, wherever it stands in
 * the list. When none occurs, no event is sent.
 */
#include "internal/analyzers/filescanners/os/alpineFileScanner/alpineFileScanner.h"

#include <set>

#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::filescanners::os::alpineFileScanner {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> apkDBFilepaths)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      apkDBFilepaths(std::move(apkDBFilepaths)) {}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() { return apkDBFilepaths; }

std::vector<std::string> FileScanner::preferredDBPaths(const std::string& osID) const {
  std::string id = strutils::ToLower(osID);
  // Alpine keeps its database under /lib, Wolfi and Chainguard under /usr/lib.
  if (id == "alpine") {
    return {"/lib/apk/db/installed", "/root/lib/apk/db/installed", "/usr/lib/apk/db/installed",
            "/root/usr/lib/apk/db/installed"};
  }
  if (id == "wolfi" || id == "chainguard") {
    return {"/usr/lib/apk/db/installed", "/root/usr/lib/apk/db/installed", "/lib/apk/db/installed",
            "/root/lib/apk/db/installed"};
  }
  // Any other ID, an empty one included, falls back to the registered paths, so their order is a
  // preference too.
  return apkDBFilepaths;
}

std::string FileScanner::selectAPKDBPath(const artifacts::FileList& fileList, const std::string& osID) const {
  auto order = preferredDBPaths(osID);
  std::set<std::string, std::less<>> wanted(order.begin(), order.end());
  std::set<std::string, std::less<>> present;
  // The list is walked once to note which wanted paths exist. Returning the first hit here would
  // let file-list order decide.
  for (std::string_view p : fileList) {
    if (wanted.count(p)) present.emplace(p);
  }
  // For wolfi with only the two /root copies listed, /usr/lib is absent and /root/usr/lib is
  // returned.
  for (const auto& p : order) {
    if (present.count(p)) return p;
  }
  return {};
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  std::string p = selectAPKDBPath(files.Files(), artifact->GetOSID());
  if (!p.empty()) publish(kTopic, {p}, props);
}

}  // namespace kestrix::analyzers::filescanners::os::alpineFileScanner

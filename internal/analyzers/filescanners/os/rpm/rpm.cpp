/*
 * Fills tables of known rpm database and inventory paths once, at construction, then announces the
 * artifact's paths found in them. Matching is by whole path against a set. The OS name picks the
 * table at scan time, so one scanner object serves both kinds of host.
 */
#include "internal/analyzers/filescanners/os/rpm/rpm.h"

#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::os::rpm {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {
  buildScanPaths();
}

// Five prefixes times three names give 15 database paths, which go into both scanTargets and the
// localhost list. The three inventory paths bring scanTargets to 18.
void FileScanner::buildScanPaths() {
  static const char* kPrefixes[] = {"/usr/lib/sysimage/rpm/", "/var/lib/rpm/", "/root/usr/lib/sysimage/rpm/",
                                    "/root/var/lib/rpm/", "/lib/rpm/"};
  static const char* kNames[] = {"rpmdb.sqlite", "Packages", "Packages.db"};
  static const char* kInventory[] = {
      "/x86_64-halvane-linux-gnu/sys-root/usr/share/halvane/application-inventory.json",
      "/aarch64-halvane-linux-gnu/sys-root/usr/share/halvane/application-inventory.json",
      "/var/lib/halvane/inventory/application.json"};
  for (const char* prefix : kPrefixes) {
    for (const char* n : kNames) {
      std::string p = strutils::Join(prefix, n);
      scanTargets.insert(p);
      localhostDefaultScanFilepaths.push_back(p);
    }
  }
  for (const char* p : kInventory) {
    scanTargets.insert(p);
    halvaneInventoryPaths.insert(p);
  }
  // Of the inventory paths only this one joins the localhost list, its 16th entry; the two
  // sys-root paths serve matching alone.
  localhostDefaultScanFilepaths.push_back("/var/lib/halvane/inventory/application.json");
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  // The table is chosen by the artifact's OS name, so without an artifact nothing is published.
  if (!artifact) return;
  // A Halvane host keeps its rpm databases for the build tools only.
  const auto& table = contains(artifact->GetOSName(), "Halvane") ? halvaneInventoryPaths : scanTargets;
  publish(kTopic, selectPaths(ctx, [&table](std::string_view p) { return table.count(p) > 0; }), props);
}

std::shared_ptr<analyzers::FileScanner> NewFileScanner() {
  return std::make_shared<FileScanner>("rhel-rpm", std::vector<std::string>{"os", "pkg-scanner"},
                                       "Scans installed rpm packages");
}

}  // namespace kestrix::analyzers::filescanners::os::rpm

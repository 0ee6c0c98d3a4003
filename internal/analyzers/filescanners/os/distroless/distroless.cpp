/*
 * Publishes the files below the configured package directory, but only for container images whose
 * OS name contains Debian or Ubuntu. The checks on artifact, resource type and OS name come first,
 * so other targets skip the walk over the file list.
 */
#include "internal/analyzers/filescanners/os/distroless/distroless.h"

#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::os::distroless {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string distrolessDpkgPkgDir)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      distrolessDpkgPkgDir(std::move(distrolessDpkgPkgDir)) {}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  auto cfg = artifact->GetConfig();
  if (!cfg || cfg->ResourceType != sbomclient::kContainerImage) return;
  std::string osName = artifact->GetOSName();
  // Case matters: "Debian GNU/Linux" passes, "debian" does not.
  if (!contains(osName, "Debian") && !contains(osName, "Ubuntu")) return;
  publish(kTopic, selectPaths(ctx, [this](std::string_view p) {
            // A plain text prefix, so the directory needs its trailing slash to keep out siblings
            // with longer names.
            return startsWith(p, distrolessDpkgPkgDir) && !endsWith(p, ".md5sums");
          }),
          props);
}

}  // namespace kestrix::analyzers::filescanners::os::distroless

/*
 * Collects the listed paths that end in Dockerfile and publishes them as one event. When
 * hasImageConfig() holds, the image history path goes in ahead of them, so the event is sent even
 * if no listed file matches.
 */
#include "internal/analyzers/filescanners/dockerfiles/dockerfiles.h"

#include "internal/artifacts/imageconfig.h"

namespace kestrix::analyzers::filescanners::dockerfiles {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

bool FileScanner::hasImageConfig() const {
  // Only a container image carries an image configuration.
  return dynamic_cast<const artifacts::ContainerImageConfigProvider*>(artifact) != nullptr;
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  std::vector<std::string> paths;
  if (hasImageConfig()) paths.push_back(kImageHistoryPath);
  for (const auto& p : files.Files()) {
    // A case-sensitive suffix test: buildDockerfile passes, Dockerfile.dev does not.
    if (endsWith(p, "Dockerfile")) paths.emplace_back(p);
  }
  publish(kTopic, paths, props);
}

}  // namespace kestrix::analyzers::filescanners::dockerfiles

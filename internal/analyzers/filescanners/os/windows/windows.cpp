/*
 * Publishes one configured event for a Windows artifact, without looking at its file list.
 */
#include "internal/analyzers/filescanners/os/windows/windows.h"

namespace kestrix::analyzers::filescanners::os::windows {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string eventName)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      eventName(std::move(eventName)) {}

// A missing artifact or another platform ends the scan silently; the platform must equal "windows"
// exactly, in lower case.
void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact || artifact->GetPlatform() != "windows") return;
  artifact->PublishEvent(eventName, name, {}, props);
}

}  // namespace kestrix::analyzers::filescanners::os::windows

#include "internal/analyzers/filescanners/os/windows/windows.h"

namespace kestrix::analyzers::filescanners::os::windows {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string eventName)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      eventName(std::move(eventName)) {}

}  // namespace kestrix::analyzers::filescanners::os::windows

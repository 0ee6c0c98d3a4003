#include "internal/analyzers/filescanners/os/alpineFileScanner/alpineFileScanner.h"

namespace kestrix::analyzers::filescanners::os::alpineFileScanner {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> apkDBFilepaths)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      apkDBFilepaths(std::move(apkDBFilepaths)) {}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  return {apkDBFilepaths.begin(), apkDBFilepaths.end()};
}

}  // namespace kestrix::analyzers::filescanners::os::alpineFileScanner

#include "internal/analyzers/filescanners/proglang/nodemodules/nodemodules.h"

namespace kestrix::analyzers::filescanners::proglang::nodemodules {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPaths, std::vector<std::string> defaultLinuxScanPathGlobs)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultLinuxScanPaths(std::move(defaultLinuxScanPaths)),
      defaultLinuxScanPathGlobs(std::move(defaultLinuxScanPathGlobs)) {}

}  // namespace kestrix::analyzers::filescanners::proglang::nodemodules

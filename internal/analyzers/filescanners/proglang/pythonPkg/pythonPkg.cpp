#include "internal/analyzers/filescanners/proglang/pythonPkg/pythonPkg.h"

namespace kestrix::analyzers::filescanners::proglang::pythonPkg {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPathPatterns)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultLinuxScanPathPatterns(std::move(defaultLinuxScanPathPatterns)) {}

}  // namespace kestrix::analyzers::filescanners::proglang::pythonPkg

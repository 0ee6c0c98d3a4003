#include "internal/analyzers/filescanners/certificates/certificates.h"

namespace kestrix::analyzers::filescanners::certificates {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<PathPattern> defaultScanPathPatterns)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultScanPathPatterns(std::move(defaultScanPathPatterns)) {}

}  // namespace kestrix::analyzers::filescanners::certificates

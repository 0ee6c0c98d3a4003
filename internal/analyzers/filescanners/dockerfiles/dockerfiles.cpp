#include "internal/analyzers/filescanners/dockerfiles/dockerfiles.h"

namespace kestrix::analyzers::filescanners::dockerfiles {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

}  // namespace kestrix::analyzers::filescanners::dockerfiles

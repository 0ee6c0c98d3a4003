#include "internal/analyzers/filescanners/proglang/yarnDotLock/yarnDotLock.h"

namespace kestrix::analyzers::filescanners::proglang::yarnDotLock {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

}  // namespace kestrix::analyzers::filescanners::proglang::yarnDotLock

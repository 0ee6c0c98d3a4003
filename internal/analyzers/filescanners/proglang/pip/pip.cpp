#include "internal/analyzers/filescanners/proglang/pip/pip.h"

namespace kestrix::analyzers::filescanners::proglang::pip {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

}  // namespace kestrix::analyzers::filescanners::proglang::pip

#include "internal/analyzers/filescanners/proglang/php/php.h"

namespace kestrix::analyzers::filescanners::proglang::php {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

}  // namespace kestrix::analyzers::filescanners::proglang::php

#include "internal/analyzers/filescanners/proglang/php/php.h"

namespace kestrix::analyzers::filescanners::proglang::php {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

bool FileScanner::selects(const std::string& path) const { return endsWith(path, "composer.lock") || endsWith(path, "/vendor/composer/installed.json"); }

}  // namespace kestrix::analyzers::filescanners::proglang::php

#include "internal/analyzers/filescanners/proglang/jar/jar.h"

namespace kestrix::analyzers::filescanners::proglang::jar {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

}  // namespace kestrix::analyzers::filescanners::proglang::jar

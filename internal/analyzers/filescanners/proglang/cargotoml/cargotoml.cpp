#include "internal/analyzers/filescanners/proglang/cargotoml/cargotoml.h"

namespace kestrix::analyzers::filescanners::proglang::cargotoml {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

bool FileScanner::selects(const std::string& path) const { return baseName(path) == "Cargo.toml"; }

}  // namespace kestrix::analyzers::filescanners::proglang::cargotoml

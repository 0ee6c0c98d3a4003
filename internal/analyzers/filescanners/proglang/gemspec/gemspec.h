/*
 * Declares the scanner for paths ending in ".gemspec"; the constructor arguments go straight to
 * the base class.
 */
#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::gemspec {

class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
};

}  // namespace kestrix::analyzers::filescanners::proglang::gemspec

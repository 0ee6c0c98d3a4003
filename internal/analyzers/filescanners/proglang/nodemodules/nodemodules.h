#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::nodemodules {

class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPaths, std::vector<std::string> defaultLinuxScanPathGlobs);

 private:
  std::vector<std::string> defaultLinuxScanPaths;
  std::vector<std::string> defaultLinuxScanPathGlobs;
};

}  // namespace kestrix::analyzers::filescanners::proglang::nodemodules

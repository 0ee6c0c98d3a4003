#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::globalgems {

class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPathPatterns);

 private:
  std::vector<std::string> defaultLinuxScanPathPatterns;
};

}  // namespace kestrix::analyzers::filescanners::proglang::globalgems

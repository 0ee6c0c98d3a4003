#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::certificates {

// A directory pattern below which certificate directories are looked for.
struct PathPattern {
  std::string Prefix;
  std::string Suffix;
};

class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<PathPattern> defaultScanPathPatterns);

 private:
  std::vector<PathPattern> defaultScanPathPatterns;
};

}  // namespace kestrix::analyzers::filescanners::certificates

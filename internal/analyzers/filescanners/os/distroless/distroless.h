#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::distroless {

class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string distrolessDpkgPkgDir);

 private:
  std::string distrolessDpkgPkgDir;
};

}  // namespace kestrix::analyzers::filescanners::os::distroless

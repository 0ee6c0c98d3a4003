#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::windows {

class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string eventName);

 private:
  std::string eventName;
};

}  // namespace kestrix::analyzers::filescanners::os::windows

#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::windows {

// Reads no file: on a Windows target it tells the update collector to read the registry.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string eventName);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  std::string eventName;
};

}  // namespace kestrix::analyzers::filescanners::os::windows

#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::alpineFileScanner {

class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> apkDBFilepaths);
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;

 private:
  std::vector<std::string> apkDBFilepaths;
};

}  // namespace kestrix::analyzers::filescanners::os::alpineFileScanner

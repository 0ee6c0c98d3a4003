#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::distroless {

inline constexpr const char* kTopic = "found-distroless-package-file";

// Announces the per-package control files of Debian and Ubuntu distroless images.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::string distrolessDpkgPkgDir);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  std::string distrolessDpkgPkgDir;
};

}  // namespace kestrix::analyzers::filescanners::os::distroless

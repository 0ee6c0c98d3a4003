#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::npmPackageLock {

inline constexpr const char* kTopic = "EventNameFoundNPMPackageLock";

// Announces one npm lock file per directory (npm-shrinkwrap.json before
// package-lock.json), except where the packages are installed beside it.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  // Directory to its chosen lock file.
  std::vector<std::string> selectLockFiles(const artifacts::FileList& fileList) const;
  std::vector<std::string> filterValidFiles(const std::vector<std::string>& paths) const;
};

}  // namespace kestrix::analyzers::filescanners::proglang::npmPackageLock

/*
 * Declares a scanner that holds a set of status paths and uses it both to match listed files and
 * as the localhost scan default.
 */
#pragma once
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::dpkg {

inline constexpr const char* kTopic = "found-dpkg-file";

// Announces the first dpkg status database of the file list.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::set<std::string> dpkgStatusPaths);
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  // std::less<> lets count() take a string_view without building a string. The constructor's set
  // has another comparator type, so its elements are copied over.
  std::set<std::string, std::less<>> dpkgStatusPaths;
};

}  // namespace kestrix::analyzers::filescanners::os::dpkg

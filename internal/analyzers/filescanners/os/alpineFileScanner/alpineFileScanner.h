#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::alpineFileScanner {

inline constexpr const char* kTopic = "found-alpine-apk-db";

// Announces the one apk installed database the distribution actually uses.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> apkDBFilepaths);
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  std::vector<std::string> preferredDBPaths(const std::string& osID) const;
  // The first path of the preference order that occurs in the file list; empty when none.
  std::string selectAPKDBPath(const artifacts::FileList& fileList, const std::string& osID) const;

  std::vector<std::string> apkDBFilepaths;
};

}  // namespace kestrix::analyzers::filescanners::os::alpineFileScanner

/*
 * Declares a scanner whose set of database paths is both its matching rule and its localhost
 * default. Matching is on the whole path, not on a file name.
 */
#pragma once
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::freebsd {

inline constexpr const char* kTopic = "found-freebsd-pkg-file";

// Announces the FreeBSD package databases of a FreeBSD target.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::set<std::string> pkgDatabasePaths);
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  // Kept sorted, so the defaults come out in path order; std::less<> allows lookup by string_view.
  std::set<std::string, std::less<>> pkgDatabasePaths;
};

}  // namespace kestrix::analyzers::filescanners::os::freebsd

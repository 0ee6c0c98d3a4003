/*
 * Declares a scanner that matches paths against fixed sets filled by its constructor and keeps a
 * separate, ordered list for localhost scans.
 */
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::os::rpm {

inline constexpr const char* kTopic = "found-rhel-rpm-db";

// Announces rpm databases, or on Halvane the container-host application inventories.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override { return localhostDefaultScanFilepaths; }
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  void buildScanPaths();

  // The transparent std::less<> lets count take a std::string_view without building a std::string
  // for each path.
  std::set<std::string, std::less<>> scanTargets;
  // A subset of scanTargets, used alone when the OS name contains "Halvane".
  std::set<std::string, std::less<>> halvaneInventoryPaths;
  std::vector<std::string> localhostDefaultScanFilepaths;
};

// The "rhel-rpm" scanner with its path tables.
std::shared_ptr<analyzers::FileScanner> NewFileScanner();

}  // namespace kestrix::analyzers::filescanners::os::rpm

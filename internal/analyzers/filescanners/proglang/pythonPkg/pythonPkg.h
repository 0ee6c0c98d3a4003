/*
 * Declares a scanner with two roles: it selects files by their path, and it proposes default paths
 * for a scan of the local host from glob patterns handed to its constructor.
 */
#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::pythonPkg {

inline constexpr const char* kTopic = "EventNameFoundPythonPackage";

// Announces installed Python distributions: egg-info files and directories,
// their PKG-INFO, and dist-info METADATA.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPathPatterns);
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;

 protected:
  bool selects(const std::string& path) const override;
  const FileRules* fileRules() const override;
  std::string topic() const override { return kTopic; }

 private:
  // Patterns, not finished paths: they are expanded only when the default paths are asked for.
  std::vector<std::string> defaultLinuxScanPathPatterns;
};

}  // namespace kestrix::analyzers::filescanners::proglang::pythonPkg

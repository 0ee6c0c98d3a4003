/*
 * Declares a scanner that selects gem directories by path and supplies localhost defaults from
 * patterns given at construction.
 */
#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::globalgems {

inline constexpr const char* kTopic = "EventNameFoundGlobalGems";

// Announces the directories of globally installed gems (name-version), not
// the files inside them.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<std::string> defaultLinuxScanPathPatterns);
  // Returns an empty list when there is no artifact or its platform is not "linux".
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;

 protected:
  bool selects(const std::string& path) const override;
  const FileRules* fileRules() const override;
  std::string topic() const override { return kTopic; }

 private:
  // Glob patterns, not finished paths; they are expanded only when the defaults are asked for.
  std::vector<std::string> defaultLinuxScanPathPatterns;
};

}  // namespace kestrix::analyzers::filescanners::proglang::globalgems

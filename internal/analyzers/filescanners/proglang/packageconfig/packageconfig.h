/*
 * Plugs into the base scanner through three overrides, a rule on names, the decision for one path
 * and the event topic; ScanFiles is not overridden, so the scan itself stays with FileScannerBase.
 */
#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::packageconfig {

inline constexpr const char* kTopic = "EventNameFoundCsharpPackagesConfig";

// Announces NuGet packages.config files, whatever the case of the name.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);

 protected:
  bool selects(const std::string& path) const override;
  const FileRules* fileRules() const override;
  std::string topic() const override { return kTopic; }
};

}  // namespace kestrix::analyzers::filescanners::proglang::packageconfig

#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::pip {

inline constexpr const char* kTopic = "EventNameFoundRequirementsDotTxt";

// Announces requirements files; the word may also stand in a directory name.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;
};

}  // namespace kestrix::analyzers::filescanners::proglang::pip

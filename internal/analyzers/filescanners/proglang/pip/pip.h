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

 protected:
  bool selects(const std::string& path) const override;
  const FileRules* fileRules() const override;
  std::string topic() const override { return kTopic; }
};

}  // namespace kestrix::analyzers::filescanners::proglang::pip

#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::rootpackagejson {

inline constexpr const char* kTopic = "EventNameFoundRootPackageLock";

// Announces a package.json at a package root that has neither installed
// packages nor a lock file beside it.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);

 protected:
  bool selects(const std::string& path) const override { return isValidPackageJsonFile(path); }
  const FileRules* fileRules() const override {
    // Contains, so that a path with a trailing slash is not lost either.
    static const FileRules rules{.Contains = {"package.json"}};
    return &rules;
  }
  std::string topic() const override { return kTopic; }

 private:
  bool isValidPackageJsonFile(const std::string& path) const;
  bool hasOtherArtifactsInSameLevel(const std::string& path) const;
};

}  // namespace kestrix::analyzers::filescanners::proglang::rootpackagejson

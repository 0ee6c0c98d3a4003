#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::rootpackagejson {

inline constexpr const char* kTopic = "EventNameFoundRootPackageLock";

// Announces a package.json at a package root that has neither installed
// packages nor a lock file beside it, and that no lock above it covers (a
// workspace, a linked folder).
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  Error Init(artifacts::Artifact& a, FileListView f) override;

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
  // Whether a directory above the package.json's holds a lock (or installed
  // packages) that covers its folder: a workspace its package.json declares,
  // or a folder its lock records.
  bool coveredFromAbove(const std::string& path) const;
  // The folders the locks and the workspace declaration of dir cover, once per dir.
  const std::set<std::string>& coveredBy(const std::string& dir) const;

  mutable std::map<std::string, std::set<std::string>> covered_;
};

}  // namespace kestrix::analyzers::filescanners::proglang::rootpackagejson

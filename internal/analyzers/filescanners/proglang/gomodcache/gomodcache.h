#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::gomodcache {

inline constexpr const char* kTopic = "EventNameFoundGoModCache";

// Announces the module directories of a Go module cache (name@version),
// nothing inside them and nothing of the download area.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  // On the local host also records the running user's home directory.
  Error Init(artifacts::Artifact& a, FileListView f) override;
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;

 protected:
  bool selects(const std::string& path) const override;
  std::string topic() const override { return kTopic; }

 private:
  std::string homeDir;
};

// The home directory of the user running the scanner.
Result<std::string> getHomeDirOnRunningEnv();

}  // namespace kestrix::analyzers::filescanners::proglang::gomodcache

#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::dockerfiles {

inline constexpr const char* kTopic = "found-dockerfile";
// Names a container image's own build history.
inline constexpr const char* kImageHistoryPath = "comp-1.Dockerfile";

// Announces Dockerfiles, and for a container image its build history first.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  bool hasImageConfig() const;
};

}  // namespace kestrix::analyzers::filescanners::dockerfiles

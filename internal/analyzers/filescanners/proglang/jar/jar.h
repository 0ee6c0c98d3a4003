#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::proglang::jar {

inline constexpr const char* kTopic = "EventNameFoundJarOrPomProps";

// Announces pom.properties files and Java archives that are files (an
// unpacked web application named app.war is a directory and is left out).
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);

 protected:
  bool selects(const std::string& path) const override;
  const FileRules* fileRules() const override;
  std::string topic() const override { return kTopic; }

 private:
  bool isDir(const std::string& path) const;
};

}  // namespace kestrix::analyzers::filescanners::proglang::jar

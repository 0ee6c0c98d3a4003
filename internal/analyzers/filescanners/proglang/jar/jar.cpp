/*
 * Selects pom.properties by name and Java archives by extension, asking the artifact for file
 * information only where a directory could bear the name.
 */
#include "internal/analyzers/filescanners/proglang/jar/jar.h"

#include "internal/logger/logger.h"

namespace kestrix::analyzers::filescanners::proglang::jar {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

// A failed stat is logged and counts as "not a directory", so selects keeps the archive instead of
// losing it.
bool FileScanner::isDir(const std::string& path) const {
  auto info = artifact->Stat(path);
  if (!info.ok()) {
    logger::Debug("java-jar: stat failed for ", path, ": ", info.error());
    return false;
  }
  return info->IsDir();
}

const FileRules* FileScanner::fileRules() const {
  static const FileRules rules{.BaseNames = {"pom.properties"}, .Suffixes = {".jar", ".par", ".war", ".ear"}};
  return &rules;
}

// The name tests come first, so a stat is spent only on paths with an archive extension.
bool FileScanner::selects(const std::string& path) const {
  if (baseName(path) == "pom.properties") return true;
  std::string ext = extension(path);
  if (ext != ".jar" && ext != ".par" && ext != ".war" && ext != ".ear") return false;
  return !isDir(path);
}

}  // namespace kestrix::analyzers::filescanners::proglang::jar

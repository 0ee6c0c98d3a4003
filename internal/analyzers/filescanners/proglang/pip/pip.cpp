#include "internal/analyzers/filescanners/proglang/pip/pip.h"

#include <re2/re2.h>

namespace kestrix::analyzers::filescanners::proglang::pip {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  RE2 pattern(R"(^.*requirements.*\.txt$)");
  publish(kTopic, selectPaths(ctx, [&pattern](const std::string& p) { return RE2::PartialMatch(p, pattern); }), props);
}

}  // namespace kestrix::analyzers::filescanners::proglang::pip

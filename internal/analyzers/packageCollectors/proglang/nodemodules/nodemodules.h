#pragma once
// The "javascript-nodejs" collector: one installed npm package per
// package.json below a node_modules directory, with its licence.
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::nodemodules {

inline constexpr const char* kTopic = "EventNameFoundNodeModulesPackageJSON";

struct NodePackage {
  std::string Name;
  bool Private = false;
  std::string Ver;
  std::string License;
};

// A wrong JSON type of any of the four keys fails the whole record.
Result<NodePackage> ParsePackageJSON(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::nodemodules

#pragma once
// The "javascript-nodejs" collector: one installed npm package per
// package.json below a node_modules directory, with its licence, and one
// per package that a node_modules folder links to and the walk did not list.
#include <cstddef>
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

// Links read from one event's node_modules folders at most.
inline constexpr std::size_t kMostLinks = 100000;

// The package.json paths, through the links, of the links in the target's
// node_modules folders (the file list's; a scope's links one level down),
// in file-list order, then name order.
std::vector<std::string> LinkedManifests(artifacts::Artifact& target);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::nodemodules

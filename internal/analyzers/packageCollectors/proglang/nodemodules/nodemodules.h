#pragma once
// The "javascript-nodejs" collector: one installed npm package per
// package.json below a node_modules directory or in one of Debian's node
// trees, with its licence, and one per package that a node_modules folder
// links to and the walk did not list.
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
  // The licence texts: "license" (a text, or the "type" of an object), else
  // the types of the legacy "licenses" list, a choice among them.
  std::vector<std::string> Licenses;
};

// Malformed JSON, or a document that is no object, fails the record. A key
// of an unexpected shape costs that key only: "private" is a true boolean
// or the text "true"; a "license" or "licenses" entry that names no type
// gives no licence; a "name" or "version" that is no text is none.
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

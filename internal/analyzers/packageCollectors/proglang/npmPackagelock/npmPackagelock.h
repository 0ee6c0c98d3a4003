#pragma once
// The "npm-package-lock" collector: every package recorded in a
// package-lock.json or npm-shrinkwrap.json, with its pinned version.
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

inline constexpr const char* kTopic = "EventNameFoundNPMPackageLock";

struct PackageInfo {
  std::string Version;
  bool IsDevDependency = false;
};

// The packages of one lock file, keyed by name, each name with every
// (version, dev) of the keys that gave it; an error for malformed JSON or
// an unsupported "lockfileVersion".
Result<std::map<std::string, std::vector<PackageInfo>>> ParseLockFile(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

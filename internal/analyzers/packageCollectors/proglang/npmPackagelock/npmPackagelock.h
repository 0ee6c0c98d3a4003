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

struct LockedPackage {
  std::string Name;
  PackageInfo Info;
};

// The packages of one lock file in name order, a name once for every key
// that gave it, in key order; an error for malformed JSON or an unsupported
// "lockfileVersion".
Result<std::vector<LockedPackage>> ParseLockFile(std::string_view text);

void Parse(artifacts::FS& files, const std::string& path, const Environment& env, const EmitFunc& emit);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

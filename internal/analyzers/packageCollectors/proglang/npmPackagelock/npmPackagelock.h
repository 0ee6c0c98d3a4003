#pragma once
// The "npm-package-lock" collector: every package recorded in a
// package-lock.json or npm-shrinkwrap.json, with its pinned version.
#include <cstdint>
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

// How a read of a lock file in ranges went (for the tests).
struct RangedRead {
  bool Told = false;  // false: the read cannot tell, and Parse reads the file whole
  std::vector<LockedPackage> Packages;  // as ParseLockFile gives them
  std::size_t Entries = 0;  // the members of the maps read, repeated keys too
  std::size_t Taken = 0;  // runs read ahead that the read took
};
// The lock file at path read as Parse reads a big one, at any size: in
// windows of window bytes, with a run read ahead by a worker from each of
// splits (increasing offsets in the file; others are passed over),
// whatever the processors. With stallAfter, each worker stops after so
// many entries until the read comes to its run and takes it as it stands.
// Without keepPackages the packages are put in order but not copied out.
RangedRead ReadInRanges(artifacts::FS& files, const std::string& path, std::size_t window,
                        const std::vector<std::uint64_t>& splits, std::size_t stallAfter = 0,
                        bool keepPackages = true);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock

#pragma once
// The "python-venv" collector: the packages pinned in Pipfile.lock files,
// development ones marked.
#include <map>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector {

inline constexpr const char* kTopic = "EventNameFoundPipfileDotLock";

struct PackageInfo {
  std::string Version;
};
struct PipfileLock {
  std::map<std::string, PackageInfo> Default;
  std::map<std::string, PackageInfo> Develop;
};

Result<PipfileLock> ParsePipfileLock(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector

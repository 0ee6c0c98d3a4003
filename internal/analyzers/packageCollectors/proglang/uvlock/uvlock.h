#pragma once
// The "python-uv" collector: the packages locked in uv.lock files (all but
// the project's own editable and virtual entries), those named in a
// development group marked; a package from a local path or folder has no
// PyPI package URL.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::uvlock {

inline constexpr const char* kTopic = "EventNameFoundUvDotLock";

struct uvDependency {
  std::string Name;
};
struct uvPackage {
  std::string Name;
  std::string Version;
  std::map<std::string, std::string> Source;
  std::map<std::string, std::vector<uvDependency>> DevDependencies;
};
struct uvLockFile {
  std::vector<uvPackage> Packages;
  std::vector<std::string> DevDependencies;  // gathered by the collector
};

// The packages decoded before any error are kept in out.
Error DecodeLockFile(std::string_view text, uvLockFile& out);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::uvlock

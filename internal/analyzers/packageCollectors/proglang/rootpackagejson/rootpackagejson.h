#pragma once
// The "javascript-rootpackagejson" collector: the declared dependencies of a
// project with nothing installed and no lock file; ranges are unresolved.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::rootpackagejson {

inline constexpr const char* kTopic = "EventNameFoundRootPackageLock";

struct PackageInfo {
  std::string Version;
  bool IsDevDependency = false;
};

// True for a whole text of the lenient semantic-version form: optional "v",
// major[.minor[.patch]], optional "-pre.release" and "+build".
bool IsResolvedVersion(std::string_view v);

// "dependencies" then "devDependencies", a later entry replacing an earlier one.
Result<std::map<std::string, PackageInfo>> ParseManifest(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::rootpackagejson

#pragma once
// The "pnpm-lock-yaml" collector: the packages of a pnpm-lock.yaml, name
// and version read from each key of its "packages" mapping.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml {

inline constexpr const char* kTopic = "EventNameFoundPNPMYaml";

struct PackageInfo {
  std::string Version;
  bool IsDevDependency = false;
};

// name@version, @scope/name@version, /name/version or /@scope/name/version,
// with or without the leading "/" and any "(peer@version)" suffix; empty texts when the key reads as neither.
// A key with a reference in place of the version ("name@file:vendor/x.tgz")
// gives the reference as the version; a key that is one ("file:libs/x")
// gives no name and the reference.
std::pair<std::string, std::string> SplitKey(std::string_view key);

// An entry that names itself ("name" and "version", as pnpm records a
// tarball or a folder) is that package; otherwise its key tells. The
// folders of the importers other than the project's own ("."), and the
// folders their "link:" dependencies name (relative to the lock's folder),
// go to importers when it is given: a workspace and a linked folder are
// recorded only there.
Result<std::map<std::string, std::vector<PackageInfo>>> ParseLockFile(std::string_view text,
                                                                      std::vector<std::string>* importers = nullptr);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml

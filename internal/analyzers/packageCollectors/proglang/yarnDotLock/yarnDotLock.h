#pragma once
// The "yarn-lock" collector: packages pinned in yarn.lock files, the
// first generation's text format and the YAML format of later ones.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::yarnDotLock {

inline constexpr const char* kTopic = "EventNameFoundYarnLock";

using Versions = std::map<std::string, std::vector<std::string>>;

// The text format ("yarn lockfile v1"); never fails.
Versions ParseTextLock(std::string_view text);
// The YAML format; an error when the document does not decode. The
// folders of the workspaces other than the project's own ("."), and of the
// folders linked with "link:" or "portal:" (relative to the lock's folder),
// go to workspaces when it is given: their entries hold no version of
// their own.
Result<Versions> ParseYAMLLock(std::string_view text, std::vector<std::string>* workspaces = nullptr);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::yarnDotLock

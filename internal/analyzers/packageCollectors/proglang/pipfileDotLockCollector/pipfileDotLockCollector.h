#pragma once
// The "python-venv" collector: the packages pinned in Pipfile.lock files,
// development ones marked. An entry from a repository, a local path or an
// archive URL has no version: it is reported unresolved, its reference
// (pip's "git+URL@REF" form, the path, the URL) as the declared text; an
// editable entry (the project itself, a checkout being worked on) is not
// reported.
#include <map>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector {

inline constexpr const char* kTopic = "EventNameFoundPipfileDotLock";

struct PackageInfo {
  std::string Version;
  std::string Git;   // "git": the repository
  std::string Ref;   // "ref": its revision
  std::string Path;  // "path": a local folder or file
  std::string File;  // "file": an archive's URL
  bool Editable = false;
};
struct PipfileLock {
  std::map<std::string, PackageInfo> Default;
  std::map<std::string, PackageInfo> Develop;
};

Result<PipfileLock> ParsePipfileLock(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector

#pragma once
// The NuGet collectors: a built application's deployment manifest
// (".deps.json"), a project's packages.config, the NuGet lock file and the
// package references of a project file.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::dotnet {

inline constexpr const char* kDepsJSONTopic = "EventNameFoundCsharpDepsJSON";
inline constexpr const char* kPackagesConfigTopic = "EventNameFoundCsharpPackagesConfig";
inline constexpr const char* kPackageLockTopic = "EventNameFoundCsharpPackageLock";
inline constexpr const char* kProjectTopic = "EventNameFoundCsharpProject";

// True when the text names one concrete NuGet version: one to four numbers
// (each fitting a signed 64-bit integer), an optional "-" pre-release and
// "+" build part. Ranges, floating versions and properties are not.
bool IsValidNuGetVersion(std::string_view version);
// The version when it is valid, else "".
std::string GetPURLPackageVersion(std::string_view version);

// Deployment manifest: only the "type" of each library is used.
struct Library {
  std::string Type;
  std::string Version;
};
struct Libraries {
  std::map<std::string, Library> Libraries;
};
Result<Libraries> ParseDepsJSON(std::string_view text);

// packages.config and project files: id/Include and version/Version in
// document order.
struct PackageRef {
  std::string Name;
  std::string Version;
};
Result<std::vector<PackageRef>> ParsePackagesConfig(std::string_view text);
Result<std::vector<PackageRef>> ParseProject(std::string_view text);

// Lock file: target framework -> package name -> entry.
struct LibraryV2 {
  std::string Type;
  std::string Requested;
  std::string Resolved;
  std::string ContentHash;
  std::map<std::string, std::string> Dependencies;
};
struct Dependencies {
  int Version = 0;
  std::map<std::string, std::map<std::string, LibraryV2>> Dependencies;
};
Result<Dependencies> ParsePackageLock(std::string_view text);

std::shared_ptr<analyzers::Collector> NewDepsJSONCollector();
std::shared_ptr<analyzers::Collector> NewPackagesConfigCollector();
std::shared_ptr<analyzers::Collector> NewPackageLockCollector();
std::shared_ptr<analyzers::Collector> NewProjectCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::dotnet

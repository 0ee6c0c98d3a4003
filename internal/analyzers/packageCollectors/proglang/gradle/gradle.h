#pragma once
// The "java-gradle" collector: one Maven package per module line of a Gradle
// lock file, with the configurations that use it as the "scope" qualifier.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::gradle {

inline constexpr const char* kTopic = "EventNameFoundJavaGradle";

struct dependency {
  std::string groupId;
  std::string artifactId;
  std::string version;
  std::vector<std::string> configurationScopes;
  bool operator==(const dependency&) const = default;
};

// The module lines of a lock file, in line order. Reading stops, keeping
// what came before, at a line that does not fit into 64 KiB with its end.
std::vector<dependency> parseGradleLockfile(Reader& stream);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::gradle

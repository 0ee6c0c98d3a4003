#pragma once
// The "python-pip" collector: one package per requirement line with a
// version comparison; only an exact pin of a canonical release is resolved.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipCollector {

inline constexpr const char* kTopic = "EventNameFoundRequirementsDotTxt";

struct PackageMetadata {
  std::string Name;
  std::string Version;
  std::string Operator;
  bool isResolved = false;
};

// Nothing for a line without a readable requirement (blank, comment,
// option, URL, bare name).
std::optional<PackageMetadata> ParseLine(std::string_view line);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipCollector

#pragma once
// The "python-pip" collector: one package per requirement line with a
// version comparison; only an exact pin of a canonical release is resolved.
// A "-r FILE" ("--requirement FILE") line is followed as pip follows it:
// FILE, relative to the file that names it, is read in its place (inside
// the target, each file once, a bounded number of files and levels), its
// packages carrying its own path.
#include <cstddef>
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

// The file a "-r FILE", "-rFILE", "--requirement FILE" or
// "--requirement=FILE" line names; nothing for any other line.
std::optional<std::string> IncludedFile(std::string_view line);

// Requirement files read for one file at most, and the levels of inclusion.
inline constexpr std::size_t kMostIncludedFiles = 256;
inline constexpr int kMostIncludeLevels = 16;

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipCollector

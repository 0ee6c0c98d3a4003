#pragma once
// The "ruby-globalgems" collector: installed gem directories, name and
// version taken from the directory's path alone. A gem whose home keeps its
// specification (".../specifications/NAME-VERSION.gemspec", or below
// "specifications/default/" for a default gem) that names it is left to
// that record, which the gemspec collector reports with its licences: one
// gem, one component.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector {

inline constexpr const char* kTopic = "EventNameFoundGlobalGems";

// The gem of an installed gem directory's path; nothing for any other path.
std::optional<Package> GemOfDirectory(const std::string& path);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector

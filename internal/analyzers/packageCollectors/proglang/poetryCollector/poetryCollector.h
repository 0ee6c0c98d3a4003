#pragma once
// The "python-poetry" collector: packages of poetry.lock files, read line by
// line from each "[[package]]" block: its name and version, whether it is
// for development only ("category" "dev", or "groups" without "main"), and
// its source's type (a "directory" or "file" source is local, no PyPI
// release).
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector {

inline constexpr const char* kTopic = "EventNameFoundPoetryDotLock";

struct PoetryPackage {
  std::string Name;
  std::string Ver;
  bool Dev = false;
  std::string SourceType;  // "type" of the block's [package.source]
};

std::vector<PoetryPackage> ParsePoetryLock(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector

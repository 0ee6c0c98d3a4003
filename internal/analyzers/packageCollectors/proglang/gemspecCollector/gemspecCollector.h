#pragma once
// The "ruby-gemspec" collector: name, version and licences of a gem read
// from the Ruby source of its specification with a few line patterns; the
// source is never run.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector {

inline constexpr const char* kTopic = "EventNameFoundGemspec";

// The longest line, its line end included.
inline constexpr std::size_t kMaxLine = 65536;

struct Gemspec {
  std::string Name;
  std::string Version;
  std::vector<std::string> Licenses;
};

// What the lines assign through the block variable of Gem::Specification.new;
// a line over kMaxLine before everything was found is an error.
Result<Gemspec> ParseGemspec(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector

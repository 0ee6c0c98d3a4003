#pragma once
// The "ruby-gemfiles" collector: the gems locked in Bundler's Gemfile.lock
// files, a platform suffix of the version moved into a qualifier.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemfilesCollector {

inline constexpr const char* kTopic = "EventNameFoundGemFileLock";

// "1.15.4-x86_64-linux" -> {"1.15.4", "x86_64-linux"}; the platform is empty
// when the text names none.
std::pair<std::string, std::string> SplitIntoVersionAndPlatform(std::string_view version);

// The gems listed under "specs:" in every source section (GEM, GIT, PATH,
// PLUGIN SOURCE; Bundler writes GIT and PATH before GEM), in line order.
std::vector<Package> ParseLockfile(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::gemfilesCollector

#pragma once
// The "rust-cargolock" collector: every locked package of a Cargo.lock,
// read line by line.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::cargolockCollector {

inline constexpr const char* kTopic = "EventNameFoundRustCargoLock";

struct LockedPackage {
  std::string Name;
  std::string Version;
};
// The packages of the "[[package]]" tables, in file order; a table without
// its own name line gives nothing.
std::vector<LockedPackage> ParseCargoLock(std::string_view text);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::cargolockCollector

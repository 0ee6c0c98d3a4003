#pragma once
// The "rust-cargotoml" collector: the one package a Cargo.toml describes,
// with its licence text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::cargotomlCollector {

inline constexpr const char* kTopic = "EventNameFoundRustCargoToml";

struct PackageInfo {
  std::string Name;
  std::string Version;
  std::string License;
};
struct CargoConfig {
  PackageInfo Package;
};

// "failed to parse TOML: ..." for bad syntax or a value under name, version
// or license that is not a text.
Result<CargoConfig> parseCargoTOML(std::string_view bytes);

std::vector<proglang::Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::cargotomlCollector

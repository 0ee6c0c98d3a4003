#pragma once
// The "php" collector: the packages of Composer's composer.lock and of
// vendor/composer/installed.json (object and bare-array forms), development
// packages marked.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::php {

inline constexpr const char* kTopic = "EventNameFoundPHPPackages";

struct ComposerPackage {
  std::string Name;
  std::string Version;
  bool IsDevDependency = false;
  std::vector<std::string> Licenses;
};

// The package objects of a file: "packages" then "packages-dev" (these
// marked "dev_dependency") of an object, or every element of a bare array.
Result<std::vector<nlohmann::json>> ParsePackageFile(std::string_view text);
// One package object; a missing or empty name or version is an error.
Result<ComposerPackage> ParsePackages(const nlohmann::json& obj);
// The package of type "composer", the vendor (the name before its last "/")
// as namespace, development packages qualified.
Package ToPackage(const ComposerPackage& pkg);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::php

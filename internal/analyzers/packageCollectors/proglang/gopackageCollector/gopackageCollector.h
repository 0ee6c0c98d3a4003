#pragma once
// The "gomod-package" collector: the modules a go.mod requires, with the
// replacements it declares, and for Go language versions below 1.17 the
// modules of the go.sum beside it.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/analyzers/packageCollectors/proglang/gopackageCollector/modfile.h"
#include "internal/analyzers/packageCollectors/proglang/gopurlhelper/gopurlhelper.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector {

inline constexpr const char* kTopic = "EventNameFoundGoDotMod";

struct GoPackage {
  std::string Name;
  std::string Version;
  std::string Path;  // the go.mod or go.sum the entry comes from
  std::shared_ptr<GoPackage> Replaced;
  // For a replacement by a directory: that directory (Name is then the
  // replaced module's own path).
  std::string LocalDir;
};

Result<std::vector<GoPackage>> ParseGoMod(artifacts::FS& files, const std::string& path);
Result<std::vector<GoPackage>> ParseGoSum(artifacts::FS& files, const std::string& path);
// The "go" directive's version; "missing Go version in go.mod" without one.
Result<gopurlhelper::LenientVersion> GetCompiledVersion(const ModFile& mod);
// The package of one entry, with the package URL of its replacement.
Package GoPackageOf(const GoPackage& entry);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector

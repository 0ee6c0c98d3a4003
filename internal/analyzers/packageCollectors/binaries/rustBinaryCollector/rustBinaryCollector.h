#pragma once
// The "rust-binary" collector: a Rust executable, named with the compiler
// that built it, and the crates of its embedded dependency list.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/common/reader.h"

namespace kestrix::analyzers::packageCollectors::binaries::rustBinaryCollector {

inline constexpr const char* kTopic = "EventNameFoundRustBinary";

struct RustPackage {
  std::string Name;
  std::string Version;
};

struct RustBinary {
  std::string Name;
  std::string Path;
  sbomclient::Hash SHA256;
  std::string Version;  // the compiler's, or empty
  std::vector<RustPackage> Dependencies;
};

Result<RustBinary> ParseRustBinary(artifacts::FS& files, const std::string& path);
// The embedded crates; empty, after a Debug line, when there are none.
std::vector<RustPackage> GetRustBinaryDependencies(const std::shared_ptr<SizedReaderAt>& r);
std::vector<proglang::Package> RustBinaryPackages(const RustBinary& bin);

std::vector<proglang::Package> Parse(artifacts::FS& files, const std::string& path, const proglang::Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::binaries::rustBinaryCollector

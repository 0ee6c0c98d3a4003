#pragma once
// The "go-binary" collector: a Go executable and the modules compiled into
// it, from the build information the Go linker embeds.
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/gobuildinfo/gobuildinfo.h"

namespace kestrix::analyzers::packageCollectors::binaries::goBinaryCollector {

inline constexpr const char* kTopic = "EventNameFoundGoBinary";

struct GoBinaryPackage {
  std::string Name;
  std::string Version;
  std::shared_ptr<GoBinaryPackage> Replace;
};

struct GoBinary {
  std::string Name;
  std::string Path;
  std::string Version;   // toolchain "X.Y.Z", or empty
  std::string Platform;  // GOOS, or empty
  packageurl::PackageURLPtr Purl;
  sbomclient::Hash SHA256;
  std::vector<GoBinaryPackage> Dependencies;  // the main module last
};

// "X.Y.Z" of a toolchain version text ("go1.22.3 X:boringcrypto" -> "1.22.3"),
// empty when it names no full release.
std::string GetCompiledGoVersion(const std::string& goVersion);
// The dependency modules, then the main module when it has a path or version.
std::vector<GoBinaryPackage> GetGoBinaryDependencies(const gobuildinfo::BuildInfo& bi);
GoBinaryPackage GetGoBinaryModule(const gobuildinfo::Module& m);

Result<GoBinary> ParseGoBinary(artifacts::FS& files, const std::string& path);
// The executable's package, then one per module (a replaced one under its replacement).
std::vector<proglang::Package> GoBinaryPackages(const GoBinary& bin);

std::vector<proglang::Package> Parse(artifacts::FS& files, const std::string& path, const proglang::Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::binaries::goBinaryCollector

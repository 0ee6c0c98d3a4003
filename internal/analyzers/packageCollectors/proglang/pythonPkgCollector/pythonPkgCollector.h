#pragma once
// The "python-pkg" collector: installed Python distributions from their
// metadata headers (dist-info METADATA, egg-info PKG-INFO or file), read
// line by line and only as far as the headers needed.
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector {

inline constexpr const char* kTopic = "EventNameFoundPythonPackage";

struct Metadata {
  std::string Name, Version, License;
  // "License-Expression:" (metadata 2.4 on): the package's licence when present.
  std::string LicenseExpression;
  // "Metadata-Version:" as major * 100 + minor; 0 until seen.
  int MetadataVersion = 0;
};

// Reads the headers through a 4096-byte buffer and stops once name,
// version and licence are known (the licence expression, or "License:" in
// metadata older than 2.4, which has no expression) or the headers end
// (the first empty line); a line longer than the buffer counts as several
// lines.
Metadata parsePythonPKG(artifacts::File& file);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector

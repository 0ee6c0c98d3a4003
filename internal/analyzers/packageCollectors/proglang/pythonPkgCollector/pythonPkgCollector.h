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
};

// Reads the headers through a 4096-byte buffer and stops once all three
// are known or the headers end (the first empty line); a line longer than
// the buffer counts as several lines.
Metadata parsePythonPKG(artifacts::File& file);

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env);
std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector

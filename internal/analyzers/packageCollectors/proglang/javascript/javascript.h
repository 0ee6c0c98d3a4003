#pragma once
// Naming shared by the JavaScript collectors: npm package names and their
// package URLs, a scope ("@scope") becoming the namespace.
#include <string>
#include <string_view>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/packageurl/packageurl.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {

// The name without white space, then without every "/", at both ends.
std::string Sanitize(std::string_view name);

// An "npm" package URL: the sanitised name cut at its first "/", the first
// piece (the scope) the namespace when there are two. No qualifier.
packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version);

// A "file:" version names a folder (a workspace, a local package) whose
// own package.json holds the version: the version there, read through
// files with the folder taken from the lock file's directory; the version
// as it is when that package.json gives none.
std::string FolderVersion(artifacts::FS& files, const std::string& lockPath, std::string_view version);

// A package record named and typed the same way, for the frame.
Package NpmPackage(std::string_view name, std::string version);

// The packages of a lock file read as name -> the versions installed
// under it (each with Version and IsDevDependency).
template <class LockMap>
std::vector<Package> NpmPackages(const LockMap& lock) {
  std::vector<Package> out;
  for (const auto& [name, infos] : lock) {
    for (const auto& info : infos) {
      auto p = NpmPackage(name, info.Version);
      p.DevDependency = info.IsDevDependency;
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript

#pragma once
// Naming shared by the JavaScript collectors: npm package names and their
// package URLs, a scope ("@scope") becoming the namespace.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/packageurl/packageurl.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {

// The name without white space, then without every "/", at both ends.
std::string Sanitize(std::string_view name);

// An "npm" package URL: the sanitised name cut at its first "/", the first
// piece (the scope) the namespace when there are two. No qualifier.
packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version);

// A "file:" version names a folder (a workspace, a local package) whose
// own package.json holds the version: the version there, read inside the
// root (ReadInsideRoot) with the folder taken from the lock file's
// directory; the version as it is when that package.json gives none.
std::string FolderVersion(artifacts::FS& files, const Environment& env, const std::string& lockPath,
                          std::string_view version);

// The whole of a target file read through Open, which resolves every link
// on the way inside the target's root (ReadFile follows a link that names a
// folder of the path wherever it points), within env's read cap: no content
// and no error past it, as ReadFile.
Result<std::string> ReadInsideRoot(artifacts::FS& files, const Environment& env, const std::string& path);

// The package a folder holds itself (a workspace, a linked folder): name
// and version of its package.json, read inside the root; nothing when it
// cannot be read or lacks either.
std::optional<Package> FolderPackage(artifacts::FS& files, const Environment& env, const std::string& folder);

// The folder a lock file in lockDir names ("packages/wa"), joined to
// lockDir; nothing when it is absolute or leaves lockDir.
std::optional<std::string> FolderBelow(const std::string& lockDir, std::string_view folder);

// The workspace folders that the package.json in dir declares ("workspaces":
// a list of patterns, or an object with the list under "packages"), in
// pattern order, each once; "*", "?", "[...]" match in one name, "**" any
// depth; a pattern starting with "!" takes folders out again. node_modules
// and hidden folders are not searched. Bounded; a Warn line names the
// folder whose search was cut.
std::vector<std::string> DeclaredWorkspaces(artifacts::FS& files, const Environment& env, const std::string& dir);

// The packages of folders added to pkgs, each unless pkgs has its name and
// version already.
void AddFolderPackages(artifacts::FS& files, const Environment& env, const std::vector<std::string>& folders,
                       std::vector<Package>& pkgs);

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

#pragma once
// Naming shared by the JavaScript collectors: npm package names and their
// package URLs, a scope ("@scope") becoming the namespace.
#include <cstdint>
#include <optional>
#include <set>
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
// own package.json holds the version, or a package tarball (".tgz",
// ".tar.gz", ".tar") whose "package/package.json" does: the version there,
// read inside the root (ReadInsideRoot) with the path taken from the lock
// file's directory; the version as it is when neither gives one.
std::string FolderVersion(artifacts::FS& files, const Environment& env, const std::string& lockPath,
                          std::string_view version);

// True for a version that is a local reference ("file:", "link:") rather
// than a version: what FolderVersion could not read.
bool IsLocalReference(std::string_view version);

// The package.json at the top of a package tarball (gzip-compressed or
// plain tar), as npm packs one under "package/"; nothing when the archive
// holds none within cap bytes of its tar stream, or cannot be read.
std::optional<std::string> TarballManifest(std::string_view archive, std::int64_t cap);

// The frame's ReadInsideRoot, by the name these collectors know.
using proglang::ReadInsideRoot;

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

// The folders a JavaScript lock file covers besides its own directory:
// the workspaces and local folders it records (npm's folder entries and
// link targets and format 1's "file:" folders; pnpm's importers and their
// "link:" and "file:" folders; yarn's "workspace:", "file:", "link:" and
// "portal:" specifiers), each joined to the directory it is relative to and
// cleaned. The lock ("package-lock.json", "npm-shrinkwrap.json",
// "pnpm-lock.yaml", "yarn.lock", told by its base name) is read inside the
// root within env's read cap; one that cannot be read or parsed covers
// nothing.
std::set<std::string> LockFolders(artifacts::FS& files, const Environment& env, const std::string& lockPath);

// The folder of a Yarn "link:" or "portal:" resolution or specifier
// ("x@link:libs/x::locator=app%40workspace%3Apackages%2Fa"), relative to
// the lock's folder: the path is the depending workspace's, which the
// locator names (the project's own without one); nothing for another
// protocol or an absolute path.
std::optional<std::string> YarnLinkedFolder(std::string_view resolution);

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

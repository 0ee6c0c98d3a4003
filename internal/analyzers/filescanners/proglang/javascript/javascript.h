#pragma once
// What the JavaScript scanners share.
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "internal/artifacts/artifact.h"

namespace kestrix::analyzers::filescanners::proglang::javascript {

// A package.json at least one directory below a node_modules directory.
const RE2& NodeModulesPattern();

// True when path is the package.json of a package installed in one of
// Debian's node trees: "/usr/share/nodejs/NAME/package.json",
// "/usr/lib/nodejs/NAME/package.json", "/usr/lib/TRIPLET/nodejs/NAME/package.json",
// or the same with a scoped name "@scope/NAME". Those trees are what
// node_modules is elsewhere: each package.json there is an installed
// package's record, never a project's manifest.
bool IsDebianNodePackageRecord(std::string_view path);

// True when the path's directory holds a node_modules directory; any stat
// error gives false.
bool HasNodeModulesInSameDir(artifacts::Artifact& artifact, const std::string& path);

}  // namespace kestrix::analyzers::filescanners::proglang::javascript

#pragma once
// What the JavaScript scanners share.
#include <string>

#include <re2/re2.h>

#include "internal/artifacts/artifact.h"

namespace kestrix::analyzers::filescanners::proglang::javascript {

// A package.json at least one directory below a node_modules directory.
const RE2& NodeModulesPattern();

// True when the path's directory holds a node_modules directory; any stat
// error gives false.
bool HasNodeModulesInSameDir(artifacts::Artifact& artifact, const std::string& path);

}  // namespace kestrix::analyzers::filescanners::proglang::javascript

#pragma once
// The go.mod grammar in its strict form (a main module's go.mod): the
// directives module, go, toolchain, godebug, require, exclude, replace,
// retract, tool and ignore, single or in "( ... )" blocks, with "//"
// comments. An unknown directive or a malformed line is an error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector {

struct ModVersion {
  std::string Path;
  std::string Version;  // canonical form (v1.2 reads as v1.2.0); empty for a local directory
};

struct ReplaceDirective {
  ModVersion Old;  // Version empty when the directive names none
  ModVersion New;
};

struct RetractDirective {
  std::string Low, High;  // equal for a single version
};

struct ModFile {
  std::optional<std::string> Module;
  std::optional<std::string> Go;
  std::optional<std::string> Toolchain;
  std::vector<ModVersion> Require;  // in file order, indirect ones included
  std::vector<ModVersion> Exclude;
  std::vector<ReplaceDirective> Replace;
  std::vector<RetractDirective> Retract;
};

// file names the file in messages ("go.mod:3: unknown directive: frob").
Result<ModFile> ParseModFile(std::string_view file, std::string_view text);

// A replacement target that is a directory rather than a module path.
bool IsDirectoryPath(std::string_view path);

}  // namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector

#pragma once
// The built-in plug-in tree, compiled into the program from the repository's
// discovery/ and collection/ folders (fixtures left out).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/luaplugin/loader/precompile.h"

namespace kestrix::luaplugin {

struct EmbeddedFile {
  std::string_view Path;  // relative to the tree's root, e.g. discovery/cross-platform/extra-ecosystems/redis/init.lua
  std::string_view Data;
};

// In ascending order of Path.
const std::vector<EmbeddedFile>& EmbeddedFiles();
// The tree's Lua files compiled when the program was built, by path.
const std::map<std::string, loader::PrecompiledChunk>& EmbeddedChunks();
// What loading each collection plug-in of the tree reads from it, by its
// directory; empty when loading the tree would log anything.
const std::map<std::string, loader::RecordedCollector>& EmbeddedCollectors();
// What a scan asks of each discovery plug-in of the tree until it matches a
// file, by its directory; empty when loading the tree would log anything.
const std::map<std::string, loader::RecordedScanner>& EmbeddedScanners();

}  // namespace kestrix::luaplugin

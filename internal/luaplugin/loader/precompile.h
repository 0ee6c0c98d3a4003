#pragma once
// The built-in tree is compiled to Lua bytecode when the program is built, so
// that loading it runs no compiler. A file is compiled under the chunk name
// the loader gives it, so Lua's messages ("<string>:3: ...") stay the same.
// Bytecode is only ever taken from the tree built into the program; files of
// a user's tree are compiled from source, and bytecode there is refused.
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace kestrix::luaplugin::loader {

// The chunk name of a plug-in's init.lua.
inline constexpr const char* kInitChunkName = "=<string>";
// The chunk name of a module loaded by require from path.
inline std::string ModuleChunkName(const std::string& path) { return "=" + path; }
// The chunk name the loader first gives the file at path of a tree: a plug-in
// directory's init.lua (four levels down) or a module.
std::string ChunkNameOf(std::string_view path);

struct PrecompiledChunk {
  std::string_view ChunkName;
  std::string_view Bytecode;
};

// What loading a collection plug-in of the built-in tree reads from it,
// found when the program was built, so its interpreter can wait for its
// first event.
struct RecordedCollector {
  std::string_view Event;
  std::string_view Name;
};

// What a scan asks of a discovery plug-in of the built-in tree until it
// matches a file (plugin::DiscoveryRecord), found when the program was built.
struct RecordedScanner {
  std::string_view Event, Name, Description;
  std::string_view Groups;  // one per line
  bool HasLocalhost = false;
  bool HasFileless = false;
  std::string_view FilelessCalls, Fileless, DiscoverCalls, Discover;
};

// Compiles source under chunkName and returns its bytecode (with line
// information, for the messages).
Result<std::string> Precompile(std::string_view source, const std::string& chunkName);

}  // namespace kestrix::luaplugin::loader

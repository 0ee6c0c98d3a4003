#pragma once
// The kestrix table offered to plug-in scripts: what exists from the start
// (constants, regular expressions, JSON and XML decoding) and what a binding
// to a scan target adds (file access, searches, digests, facts, logging,
// registry and PE version functions).
#include <lua.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/artifacts/readcap.h"
#include "internal/luaplugin/plugin/package.h"
#include "internal/luaplugin/plugin/selection.h"

namespace kestrix::windows::registry {
class Registry;
}

namespace kestrix::luaplugin::plugin {

// What the functions of one binding share. Lives in a userdata that every
// bound function holds as its first upvalue; the interpreter frees it.
struct Binding {
  // Not owned: the scan keeps its target alive while its plug-ins run.
  artifacts::Artifact* artifact = nullptr;
  PushFunc push;
  std::string prefix;
  // The file-list index this binding's scan shares with the other plug-ins; may be null.
  std::shared_ptr<SharedSelection> selection;
  // The registry accessor, made at the first registry_open_key.
  bool registryBuilt = false;
  std::unique_ptr<windows::registry::Registry> registry;
  Error registryErr;
};

// The binding of the running host function (upvalue 1).
Binding& BindingOf(lua_State* L);

// Makes the kestrix global with the constant tables, the regex and the
// parsing functions.
void RegisterConstants(lua_State* L);
void registerRegexFunctions(lua_State* L, int table);
void registerParsingFunctions(lua_State* L, int table);

// Adds the target-bound functions, push_package, the logging functions and
// the registry functions to the kestrix global (made when missing).
// With a shared selection, the file queries look paths up in it.
void registerArtifactFunctions(lua_State* L, artifacts::Artifact* artifact, PushFunc push, const std::string& prefix,
                               std::shared_ptr<SharedSelection> selection = nullptr);
// Both install closures over the binding userdata at stack index binding.
void registerLoggingFunctions(lua_State* L, int table, int binding);
void registerRegistryFunctions(lua_State* L, int table, int binding);

// The names a binding adds to kestrix, in installation order, so documents
// that list the API are made from what scripts really get.
std::vector<std::string> BoundFunctionNames();
std::vector<std::string> RegistryFunctionNames();
// The constant tables and the functions there before any binding.
std::vector<std::string> ConstantTableNames();
std::vector<std::string> UnboundFunctionNames();

// Converting decoded documents into Lua values, refusing deeper nesting.
inline constexpr int kMaxDecodeDepth = 256;
// Pushes the table of the first element of text, or nil; false and a message on failure.
bool xmlToLua(lua_State* L, const std::string& text, std::string& err);
bool jsonToLua(lua_State* L, const std::string& text, std::string& err);

// The path to read when the file access boundary admits it.
// A link inside the target leads to the path it resolves to, or, without
// follow, is admitted as itself.
std::optional<std::string> allowedPath(const Binding& b, const std::string& path, bool follow = true);
inline constexpr const char* kOutsideArtifact = "path resolves outside the artifact";

// Opens the checked path for a host function through the one seam for
// plug-in reads (no pipes, devices or directories, no blocking open); the
// file's reads end with the budget's error once the call in progress is
// past a limit, so no long read outlives the call's budget.
Result<std::unique_ptr<artifacts::File>> openForPlugin(lua_State* L, const Binding& b, const std::string& path);

// The per-file read cap of the binding's run (0 for none).
std::int64_t readCap(const Binding& b);
// What a plug-in may read into memory at once (a whole file, a zip entry):
// --max-read-file-size when it is given, else kDefaultPluginReadBytes; 0
// for none.
std::int64_t memoryReadCap(const Binding& b);
// The collectors' own default read cap.
inline constexpr std::int64_t kDefaultPluginReadBytes = artifacts::kDefaultReadCapBytes;

}  // namespace kestrix::luaplugin::plugin

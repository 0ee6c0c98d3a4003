#pragma once
// The package record a collection script reports with push_package, how the
// Lua table is read into it, and the checks every package must pass.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::luaplugin::plugin {

struct Package {
  std::string Name;
  std::string PURLName;
  std::string Version;
  std::string Namespace;
  std::string PURLType;
  std::string ComponentType;
  std::map<std::string, std::string> Qualifiers;
  std::map<std::string, std::string> Properties;
  std::map<std::string, std::string> Hashes;
  std::vector<Package> Children;
  std::vector<std::string> SourcePaths;
  std::string Provenance;
};

// Receives every package push_package accepts.
using PushFunc = std::function<void(const Package&)>;

// Children deeper than this are refused, so a table that holds itself ends.
inline constexpr int kMaxPackageDepth = 32;

// Reads the table at idx (depth 0 for the pushed table itself).
Result<Package> parsePackage(lua_State* L, int idx, int depth = 0);
// A field read raw as text: "" for nil, tostring's form for other values.
std::string luaString(lua_State* L, int table, const char* key);

Error validatePackage(const std::string& prefix, const Package& pkg);
Error validateHashes(const std::map<std::string, std::string>& hashes, const std::string& prefix);
bool isHex(const std::string& s);

// About what a pushed package holds once it is a finding, in bytes; count
// grows by the package and each package nested in it.
std::size_t packageFootprint(const Package& p, std::int64_t& count);

// The host function behind kestrix.push_package; upvalue 1 is the binding.
int luaPushPackage(lua_State* L);

}  // namespace kestrix::luaplugin::plugin

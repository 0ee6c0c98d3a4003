#pragma once
// The host functions of the kestrix table, one group per source file.
#include <lua.hpp>

namespace kestrix::luaplugin::plugin {

// files.cpp
int luaReadFile(lua_State* L);
int luaFileStat(lua_State* L);
int luaReadDir(lua_State* L);
int luaOpenFile(lua_State* L);
int luaReadZipEntry(lua_State* L);
// binary.cpp
int luaSearchBinary(lua_State* L);
int luaSearchBinaryAll(lua_State* L);
int luaSearchBinaryRaw(lua_State* L);
int luaContainsBytes(lua_State* L);
int luaSHA256(lua_State* L);
int luaHash(lua_State* L);
int luaHashFile(lua_State* L);
// winreg.cpp
int luaGetPEVersionInfo(lua_State* L);
int luaParseProductVersion(lua_State* L);
int luaParseFileVersion(lua_State* L);
// regex.cpp
int luaRegexFind(lua_State* L);
int luaRegexMatch(lua_State* L);
int luaRegexFindAll(lua_State* L);
int luaRegexReplace(lua_State* L);
// decode.cpp
int luaJSONDecode(lua_State* L);
int luaXMLDecode(lua_State* L);
// plugin.cpp
int luaBreakpoint(lua_State* L);

}  // namespace kestrix::luaplugin::plugin

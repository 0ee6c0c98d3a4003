/*
 * Turns Lua source into bytecode in a throwaway interpreter that compiles and dumps the source but
 * never runs it, under a chunk name derived from the file's path.
 */
#include "internal/luaplugin/loader/precompile.h"

#include <lua.hpp>

#include <algorithm>

namespace kestrix::luaplugin::loader {

std::string ChunkNameOf(std::string_view path) {
  // discovery/p/c/a/init.lua has four slashes and gets the shared name; an init.lua at another
  // depth is named by its path.
  if (path.ends_with("/init.lua") && std::count(path.begin(), path.end(), '/') == 4) return kInitChunkName;
  return ModuleChunkName(std::string(path));
}

namespace {

int appendTo(lua_State*, const void* p, size_t n, void* out) {
  // lua_dump hands the chunk over in pieces, and 0 tells it to go on.
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
  return 0;
}

}  // namespace

Result<std::string> Precompile(std::string_view source, const std::string& chunkName) {
  lua_State* vm = luaL_newstate();
  if (vm == nullptr) return Error::New("cannot create a Lua interpreter: out of memory");
  std::string out;
  Error err;
  if (luaL_loadbuffer(vm, source.data(), source.size(), chunkName.c_str()) != 0) {
    err = Error::New(lua_tostring(vm, -1) ? lua_tostring(vm, -1) : "compile error");
  } else if (lua_dump(vm, appendTo, &out) != 0) {
    err = Error::New("cannot write the compiled chunk");
  }
  lua_close(vm);
  if (err) return err;
  return out;
}

}  // namespace kestrix::luaplugin::loader

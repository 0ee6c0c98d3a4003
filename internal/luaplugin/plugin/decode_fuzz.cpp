// libFuzzer target: the JSON and XML conversions into Lua values on
// arbitrary text. The first byte picks the decoder.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/luaplugin/plugin/api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  lua_State* L = luaL_newstate();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string err;
  int top = lua_gettop(L);
  bool ok = (data[0] & 1) ? kestrix::luaplugin::plugin::xmlToLua(L, text, err)
                          : kestrix::luaplugin::plugin::jsonToLua(L, text, err);
  // Success leaves exactly one value, failure none and a message.
  if (ok ? lua_gettop(L) != top + 1 : (lua_gettop(L) != top || err.empty())) __builtin_trap();
  lua_close(L);
  return 0;
}

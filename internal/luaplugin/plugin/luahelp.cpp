/*
 * Checks arguments, reads tables and pushes results for host functions. Type errors and memory
 * refusals leave as a thrown RaiseLua, so such calls belong inside a Guard body. Helpers that push
 * temporaries to inspect a value pop them before they return, and a relative index is made
 * absolute first where later pushes would shift it.
 */
#include "internal/luaplugin/plugin/luahelp.h"

#include <cmath>
#include <cstdio>

#include "internal/common/format.h"
#include "internal/luaplugin/plugin/budget.h"

namespace kestrix::luaplugin::plugin {

std::string CheckString(lua_State* L, int narg) {
  int t = lua_type(L, narg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) RaiseType(narg, "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, narg, &n);
  // The length comes from Lua, so embedded zero bytes survive. A number argument has been
  // converted in its stack slot by lua_tolstring.
  return std::string(s, n);
}

std::optional<std::string> OptString(lua_State* L, int narg) {
  if (lua_isnoneornil(L, narg)) return std::nullopt;
  return CheckString(L, narg);
}

std::int64_t CheckCount(lua_State* L, int narg) {
  if (lua_type(L, narg) != LUA_TNUMBER) RaiseType(narg, "number");
  double d = lua_tonumber(L, narg);
  if (std::isnan(d)) return 0;
  // Casting a double outside the int64 range is undefined in C++, so values near the limits are
  // clamped first: 1e300 gives INT64_MAX, while 3.9 reaches the cast and gives 3.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

void CheckTable(lua_State* L, int narg) {
  if (lua_type(L, narg) != LUA_TTABLE) RaiseType(narg, "table");
}

void* CheckUserdataOf(lua_State* L, int narg, const char* tname) {
  if (lua_type(L, narg) != LUA_TUSERDATA) RaiseType(narg, "userdata");
  void* p = lua_touserdata(L, narg);
  if (!lua_getmetatable(L, narg)) return nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, tname);
  // An unregistered tname leaves nil here, which equals no metatable, so the result is null.
  bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same ? p : nullptr;
}

void ProtectMetatable(lua_State* L, int idx) {
  idx = AbsIndex(L, idx);
  lua_pushboolean(L, 0);
  lua_setfield(L, idx, "__metatable");
}

std::vector<std::string> TableStrings(lua_State* L, int idx) {
  idx = AbsIndex(L, idx);
  std::vector<std::string> out;
  auto n = static_cast<lua_Integer>(lua_objlen(L, idx));
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_rawgeti(L, idx, static_cast<int>(i));
    if (lua_type(L, -1) == LUA_TSTRING) {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      out.emplace_back(s, len);
    }
    lua_pop(L, 1);
  }
  // This second pass meets the list entries again, so whole keys from 1 to n are passed over. For
  // {'a', 5, x='b'} n is 2: the first pass takes 'a' and skips 5, this one adds only 'b'.
  lua_pushnil(L);
  while (lua_next(L, idx) != 0) {
    bool listed = false;
    if (lua_type(L, -2) == LUA_TNUMBER) {
      double k = lua_tonumber(L, -2);
      listed = k >= 1 && k <= static_cast<double>(n) && std::floor(k) == k;
    }
    if (!listed && lua_type(L, -1) == LUA_TSTRING) {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      out.emplace_back(s, len);
    }
    lua_pop(L, 1);
  }
  return out;
}

int SoftFail(lua_State* L, std::string_view msg) {
  lua_pushnil(L);
  lua_pushlstring(L, msg.data(), msg.size());
  return 2;
}

void PushString(lua_State* L, std::string_view s) {
  // A large string over the interpreter's memory limit is refused before
  // Lua's own refusal would jump over the caller's destructors.
  if (s.size() >= kLargeString && !MemoryLeft(L, s.size() + 64)) {
    NoteMemoryExceeded(L, s.size() + 64);
    Raise("not enough memory");
  }
  lua_pushlstring(L, s.data(), s.size());
}

void PushStringList(lua_State* L, const std::vector<std::string>& items) {
  // A long list is refused here, not by the allocator's jump over this frame.
  std::size_t need = items.size() * 24;
  // Estimates 24 bytes a slot plus 32 a string: 1,000 strings of 10 bytes need 24,000 + 42,000 =
  // 66,000, just past the 65,536 at which the limit is consulted.
  for (const auto& s : items) need += s.size() + 32;
  if (need >= kLargeString / 16 && !MemoryLeft(L, need)) {
    NoteMemoryExceeded(L, need);
    Raise("not enough memory");
  }
  lua_createtable(L, static_cast<int>(items.size()), 0);
  int i = 1;
  for (const auto& s : items) {
    PushString(L, s);
    lua_rawseti(L, -2, i++);
  }
}

std::string RawToString(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
      lua_pushvalue(L, idx);  // converting a copy keeps a number key intact
      std::size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      std::string out(s, n);
      lua_pop(L, 1);
      return out;
    }
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNIL:
    case LUA_TNONE:
      return "nil";
    default:
    {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s: %p", lua_typename(L, lua_type(L, idx)), lua_topointer(L, idx));
      return buf;
    }
  }
}

}  // namespace kestrix::luaplugin::plugin

#pragma once
// Glue between host functions written in C++ and the Lua 5.1 C API. Lua
// raises errors with a long jump, which would skip C++ destructors, so host
// functions run their body inside Guard: the body throws a RaiseLua instead,
// and Guard raises the Lua error once every C++ object of the body is gone.
#include <lua.hpp>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::luaplugin::plugin {

// A Lua error to raise from a host function.
struct RaiseLua {
  enum class Kind { Plain, Arg, Type };
  Kind kind = Kind::Plain;
  int narg = 0;
  std::string msg;  // the message, the argument message or the expected type name
};

[[noreturn]] inline void Raise(std::string msg) { throw RaiseLua{RaiseLua::Kind::Plain, 0, std::move(msg)}; }
// "bad argument #n to 'f' (msg)"
[[noreturn]] inline void RaiseArg(int narg, std::string msg) { throw RaiseLua{RaiseLua::Kind::Arg, narg, std::move(msg)}; }
// "bad argument #n to 'f' (tname expected, got <type>)"
[[noreturn]] inline void RaiseType(int narg, std::string tname) {
  throw RaiseLua{RaiseLua::Kind::Type, narg, std::move(tname)};
}

// Runs body (returning the count of results it pushed) and turns a thrown
// RaiseLua or C++ exception into a Lua error after the body's frame is gone.
template <class F>
int Guard(lua_State* L, F&& body) noexcept {
  RaiseLua::Kind kind = RaiseLua::Kind::Plain;
  int narg = 0;
  try {
    return body();
  } catch (const RaiseLua& e) {
    kind = e.kind;
    narg = e.narg;
    lua_pushlstring(L, e.msg.data(), e.msg.size());
  } catch (const std::bad_alloc&) {
    lua_pushliteral(L, "not enough memory");
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
  } catch (...) {
    lua_pushliteral(L, "unexpected host failure");
  }
  const char* msg = lua_tostring(L, -1);
  switch (kind) {
    case RaiseLua::Kind::Arg:
      return luaL_argerror(L, narg, msg);
    case RaiseLua::Kind::Type:
      return luaL_typerror(L, narg, msg);
    case RaiseLua::Kind::Plain:
      break;
  }
  luaL_where(L, 1);
  lua_insert(L, -2);
  lua_concat(L, 2);
  return lua_error(L);
}

// Argument checks in the manner of the standard library's, throwing RaiseLua.
// A string argument also takes a number (converted as Lua converts it).
std::string CheckString(lua_State* L, int narg);
// Absent or nil gives nothing.
std::optional<std::string> OptString(lua_State* L, int narg);
// Only a number; the fraction is dropped.
std::int64_t CheckCount(lua_State* L, int narg);
void CheckTable(lua_State* L, int narg);
// The userdata at narg when its metatable is the one registered as tname;
// otherwise null. Raises the type error when the value is no userdata.
void* CheckUserdataOf(lua_State* L, int narg, const char* tname);

// Hides the metatable at idx from scripts (getmetatable gives false): a
// finaliser a script put there would run when the interpreter closes,
// outside every call's budget.
void ProtectMetatable(lua_State* L, int idx);

// Every string value of the table at idx: the list part in index order, then
// the values under other keys in iteration order. Other values are skipped.
std::vector<std::string> TableStrings(lua_State* L, int idx);

// Pushes nil and msg: the soft-failure results of an API function.
int SoftFail(lua_State* L, std::string_view msg);
// Strings from kLargeString bytes on are checked against the interpreter's
// memory limit first (raising in a Guard body).
void PushString(lua_State* L, std::string_view s);
inline constexpr std::size_t kLargeString = std::size_t{1} << 20;
// A new list of strings.
void PushStringList(lua_State* L, const std::vector<std::string>& items);
// tostring without metamethods: numbers, booleans, nil and the address form.
std::string RawToString(lua_State* L, int idx);

// An absolute stack index for idx.
inline int AbsIndex(lua_State* L, int idx) { return (idx > 0 || idx <= LUA_REGISTRYINDEX) ? idx : lua_gettop(L) + idx + 1; }

}  // namespace kestrix::luaplugin::plugin

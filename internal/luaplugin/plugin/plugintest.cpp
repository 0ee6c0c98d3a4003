/*
 * Sets up Lua interpreters for tests and turns what snippets do into text. Snippets prepares one
 * state in its constructor, and Run and Eval share that state until the destructor closes it. Eval
 * depends on the __show global that the constructor's last step installs. VMWith builds a budgeted
 * state instead and hands it to the caller, who then owns it.
 */
#include "internal/luaplugin/plugin/plugintest.h"

#include <gtest/gtest.h>

#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"

namespace kestrix::luaplugin::plugin::plugintest {
namespace {

// Shows any value as stable text.
constexpr const char* kShow = R"(
local function show(v, depth)
  depth = depth or 0
  if type(v) ~= "table" then return tostring(v) end
  if depth > 6 then return "{...}" end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if type(a) == type(b) and (type(a) == "number" or type(a) == "string") then return a < b end
    return type(a) < type(b)
  end)
  local parts = {}
  for _, k in ipairs(keys) do
    local key = type(k) == "number" and "" or (tostring(k) .. "=")
    parts[#parts + 1] = key .. show(v[k], depth + 1)
  end
  return "{" .. table.concat(parts, ",") .. "}"
end
__show = show
)";

}  // namespace

Snippets::Snippets(artifacts::Artifact* target) {
  L = luaL_newstate();
  loader::sandboxVM(L, loader::NewMemFS({}), "collection/p/c/e");
  RegisterConstants(L);
  if (target != nullptr) registerArtifactFunctions(L, target, nullptr, "[test:e]");
  luaL_dostring(L, kShow);
}

Snippets::~Snippets() { lua_close(L); }

std::string Snippets::Run(const std::string& chunk) {
  // A failed load skips the call. Either failure leaves one error value on the stack, which is
  // copied before the pop because Lua owns the text. An error value that is neither string nor
  // number reads as "?".
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return "error: " + msg;
  }
  return "";
}

std::string Snippets::Eval(const std::string& expr) {
  // select('#') counts the results, nils included, so "1, nil" gives "1 | nil" rather than losing
  // its tail.
  std::string chunk = "local function pack(...) return {n = select('#', ...), ...} end\nlocal r = pack(" + expr +
                      ")\nlocal out = {}\nfor i = 1, r.n do out[#out + 1] = __show(r[i]) end\n"
                      "return table.concat(out, ' | ')";
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return "error: " + msg;
  }
  std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return out;
}

lua_State* VMWith(const std::string& script) {
  lua_State* L = NewBudgetedState();
  loader::sandboxVM(L, loader::NewMemFS({}), "discovery/p/c/e");
  RegisterConstants(L);
  // A failure is recorded without stopping the test, so the state is still returned.
  EXPECT_EQ(luaL_dostring(L, script.c_str()), 0) << lua_tostring(L, -1);
  return L;
}

}  // namespace kestrix::luaplugin::plugin::plugintest

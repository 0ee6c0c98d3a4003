// The string library's pattern functions as plug-ins get them (counting
// their steps against the call's budget) beside Lua's own, on the kinds of
// pattern the built-in plug-ins run: trimming, key-value lines, versions.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>

#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/patterns.h"

namespace {

// The 600 lines are built once, when the chunk is loaded, so only work() is timed. The key-value
// pattern matches a third of them and the plain find another third, so both hits and misses are
// measured. Adding to n makes use of each result.
const char* kWork = R"~(
  local lines = {}
  for i = 1, 200 do
    lines[#lines + 1] = "  Implementation-Version : 10.1." .. i .. "   "
    lines[#lines + 1] = "version=1." .. i .. ".3-beta"
    lines[#lines + 1] = "#define REDIS_VERSION \"7.0." .. i .. "\""
  end
  function work()
    local n = 0
    for _, l in ipairs(lines) do
      local v = l:match("^%s*Implementation%-Version%s*[=:%s]%s*(.-)%s*$")
      if v then n = n + #v end
      local a, b, c = l:match("(%d+)%.(%d+)%.(%d+)")
      if a then n = n + 1 end
      local t = l:gsub("^%s+", ""):gsub("%s+$", "")
      n = n + #t
      if l:find("REDIS_VERSION", 1, true) then n = n + 1 end
      for w in l:gmatch("%w+") do n = n + 1 end
    end
    return n
  end
)~";

// Both benchmarks share the state, the call scope and the workload; only the installed library
// differs, so the gap between their times is the cost of the budgeted functions.
void run(benchmark::State& state, bool budgeted) {
  lua_State* L = kestrix::luaplugin::plugin::NewBudgetedState();
  luaL_openlibs(L);
  // Comes after luaL_openlibs, so the standard string library is already open.
  if (budgeted) kestrix::luaplugin::plugin::InstallBudgetedLibrary(L);
  if (luaL_dostring(L, kWork) != 0) state.SkipWithError(lua_tostring(L, -1));
  for (auto _ : state) {
    kestrix::luaplugin::plugin::CallScope scope(L, std::nullopt);
    lua_getglobal(L, "work");
    if (lua_pcall(L, 0, 1, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    // lua_pcall leaves one value, the result or the error message, so one pop keeps the stack
    // level across iterations.
    lua_pop(L, 1);
  }
  kestrix::luaplugin::plugin::CloseState(L);
}

void BM_LuaPatterns(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_LuaPatterns)->Unit(benchmark::kMicrosecond);

void BM_BudgetedPatterns(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_BudgetedPatterns)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

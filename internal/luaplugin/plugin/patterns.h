#pragma once
// The string library's pattern functions (find, match, gmatch, gsub) and
// rep, with Lua 5.1's results, counting their steps against the call's
// budget. Lua's own run inside one C call, where the interpreter's count
// hook never fires: a pattern such as "(.-)(.-)(.-)b" over a long subject
// would run outside every limit. Recursion is capped as later Lua versions
// cap it ("pattern too complex").
#include <lua.hpp>

namespace kestrix::luaplugin::plugin {

// Nesting of pattern items a match may reach.
inline constexpr int kMaxPatternDepth = 200;

// Replaces find, match, gmatch, gsub and rep in the interpreter's string
// table (the table string methods use too), and has the library functions
// that may run long without allocating (table.sort, insert, remove, concat,
// maxn, collectgarbage) look at the call's clock when they return.
void InstallBudgetedLibrary(lua_State* L);

// The functions themselves, for tests that compare them with Lua's.
int budgetedFind(lua_State* L);
int budgetedMatch(lua_State* L);
int budgetedGmatch(lua_State* L);
int budgetedGsub(lua_State* L);
int budgetedRep(lua_State* L);

}  // namespace kestrix::luaplugin::plugin

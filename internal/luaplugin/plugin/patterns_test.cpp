/*
 * Checks the budgeted pattern functions against Lua's own and checks that a call's budget stops
 * long-running ones. For the comparison, Both holds the two sets in one interpreter and turns
 * results and errors into text, so a case passes when two strings are equal; hand-picked and
 * random cases go through it. The budget tests instead build an interpreter with NewBudgetedState,
 * install the library over Lua's and open a CallScope around each call, which afterwards tells
 * whether a limit was passed.
 */
#include "internal/luaplugin/plugin/patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "internal/luaplugin/plugin/budget.h"

namespace kestrix::luaplugin::plugin {
namespace {

// An interpreter with Lua's own string library, and ours beside it under
// other names, so each case runs through both.
class Both {
 public:
  // The functions are registered one by one under new names; InstallBudgetedLibrary would replace
  // Lua's own and leave nothing to compare with.
  Both() {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "string");
    for (const auto& [name, fn] : std::vector<std::pair<const char*, lua_CFunction>>{
             {"kfind", budgetedFind}, {"kmatch", budgetedMatch}, {"kgmatch", budgetedGmatch},
             {"kgsub", budgetedGsub}, {"krep", budgetedRep}}) {
      lua_pushcfunction(L, fn);
      lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
    // Every result as text, errors included; gmatch gives its first results.
    const char* glue = R"(
      local function show(ok, ...)
        local out = {ok and "ok" or "error"}
        for i = 1, select('#', ...) do
          local v = select(i, ...)
          out[#out + 1] = type(v) .. ":" .. tostring(v)
        end
        return table.concat(out, "|")
      end
      function run(fn, ...) return show(pcall(fn, ...)) end
      function iterate(gm, s, p)
        return show(pcall(function()
          local got = {}
          for a, b, c in gm(s, p) do
            got[#got + 1] = tostring(a) .. "," .. tostring(b) .. "," .. tostring(c)
            if #got > 50 then break end
          end
          return table.concat(got, ";")
        end))
      end
      repl_table = {a = "A", b = false, ["1"] = 7, ab = {}}
      function repl_fn(x, y) if x == "b" then return nil end if y then return y .. x end return "<" .. x .. ">" end
    )";
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is only recorded.
    if (luaL_dostring(L, glue) != 0) ADD_FAILURE() << lua_tostring(L, -1);
  }
  ~Both() { lua_close(L); }

  // Calls global fn (run or iterate) with the named functions and the arguments.
  std::string call(const char* driver, const char* fn, const std::vector<std::string>& args) {
    lua_getglobal(L, driver);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, fn);
    // Takes out the string table from below the function, so that the function is the driver's
    // first argument.
    lua_remove(L, -2);
    // Pushed with their size, so subjects and patterns may hold zero bytes.
    for (const auto& a : args) lua_pushlstring(L, a.data(), a.size());
    if (lua_pcall(L, 1 + static_cast<int>(args.size()), 1, 0) != 0) return std::string("driver: ") + lua_tostring(L, -1);
    // Copied before the pop: the pointer belongs to the Lua string, which may be collected once it
    // is off the stack.
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
  }
  // As call, with one value pushed by push as the last argument.
  template <class Push>
  std::string callWith(const char* fn, const std::vector<std::string>& args, Push&& push) {
    lua_getglobal(L, "run");
    lua_getglobal(L, "string");
    lua_getfield(L, -1, fn);
    lua_remove(L, -2);
    for (const auto& a : args) lua_pushlstring(L, a.data(), a.size());
    // push must leave exactly one value; the 2 in the argument count below stands for the function
    // and this value.
    push();
    if (lua_pcall(L, 2 + static_cast<int>(args.size()), 1, 0) != 0) return std::string("driver: ") + lua_tostring(L, -1);
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
  }

  lua_State* L;
};

// Strings with a length, not C strings, so a case built with an explicit size can contain a zero
// byte.
struct patternCase {
  std::string s, p;
};

// Hand-picked cases: every item kind, anchors, captures, back references,
// balances, frontiers, malformed patterns and the subject's edges.
std::vector<patternCase> handPicked() {
  // Some malformed patterns fail late: "(()" matches "abc" and is refused only when its open
  // capture is pushed. "%g" is no error at all, since g names no class and stands for itself.
  return {
      {"hello world", "o w"},       {"hello world", "l+"},           {"hello world", "^h.-o"},
      {"hello world", "(o)(.*)"},   {"hello", "()ll()"},             {"aaa", "a-"},
      {"aaa", "a-$"},               {"aaab", "a*b"},                 {"x = 1", "^%s*(%w+)%s*=%s*(%d+)$"},
      {"  pad  ", "^%s*(.-)%s*$"}, {"f(a(b)c)d", "%b()"},            {"THE (quick) fox", "%f[%a]%a+"},
      {"key=val", "(%w+)=(%w+)"},   {"abcabc", "(abc)%1"},           {"abab", "(a)(b)%2"},
      {"a.b", "%."},                {"a]b", "[]]"},                  {"a^b", "[%^]"},
      {"a-b", "[a-]"},              {"zzz", "[^z]"},                 {"1a2b", "[%d%a]+"},
      {"", ""},                     {"", "^$"},                      {"abc", ""},
      {"abc", "$"},                 {"a$b", "a$b"},                  {"x", "%"},
      {"x", "[a"},                  {"x", "[a%"},                    {"x", "%b"},
      {"x", "%bx"},                 {"x", "%f"},                     {"x", "%fx"},
      {"x", "(x"},                  {"x", "x)"},                     {"x", "%1"},
      {"x", "(x)%2"},               {"x", "%g"},                     {"a\0b", "%z"},
      {std::string("a\0b", 3), "a%zb"}, {std::string("a\0b", 3), std::string("a\0c", 3)},
      {"abc", "(()"},               {"word word", "%f[%w]%w+%f[%W]"}, {"[[x]]", "%[(%b[])%]"},
      {"version 1.2.3", "(%d+)%.(%d+)%.?(%d*)"}, {"Implementation-Version: 10.1", "^Implementation%-Version:%s*(.-)%s*$"},
  };
}

TEST(Patterns, HandPickedCasesMatchLua) {
  Both b;
  for (const auto& c : handPicked()) {
    // Given as strings, which Lua converts to numbers. They cover the start, a later place,
    // counting from the end, zero, which acts as 1, and a place past the end, which is cut to it.
    for (const char* init : {"1", "2", "-1", "0", "100"}) {
      EXPECT_EQ(b.call("run", "kfind", {c.s, c.p, init}), b.call("run", "find", {c.s, c.p, init}))
          << c.s << " / " << c.p << " / " << init;
      EXPECT_EQ(b.call("run", "kmatch", {c.s, c.p, init}), b.call("run", "match", {c.s, c.p, init}))
          << c.s << " / " << c.p << " / " << init;
    }
    // The fourth argument asks for a plain search, so even malformed patterns are looked for as
    // text here.
    EXPECT_EQ(b.callWith("kfind", {c.s, c.p, "1"}, [&] { lua_pushboolean(b.L, 1); }),
              b.callWith("find", {c.s, c.p, "1"}, [&] { lua_pushboolean(b.L, 1); }))
        << "plain " << c.s << " / " << c.p;
    EXPECT_EQ(b.call("iterate", "kgmatch", {c.s, c.p}), b.call("iterate", "gmatch", {c.s, c.p})) << c.s << " / " << c.p;
    // "x%" ends in a lone escape, "%a" escapes a character that is no digit, and "%2" is an error
    // when a match has fewer than two captures.
    for (const char* repl : {"<%0>", "%1-%1", "%%", "x%", "%2", "", "%a"}) {
      EXPECT_EQ(b.call("run", "kgsub", {c.s, c.p, repl}), b.call("run", "gsub", {c.s, c.p, repl}))
          << c.s << " / " << c.p << " / " << repl;
      EXPECT_EQ(b.call("run", "kgsub", {c.s, c.p, repl, "1"}), b.call("run", "gsub", {c.s, c.p, repl, "1"}))
          << c.s << " / " << c.p << " / " << repl;
    }
    // The table gives a string, false, a number and a nested table, which is refused as a
    // replacement. The function returns nil for "b" and uses a second capture if there is one.
    for (const char* global : {"repl_table", "repl_fn"}) {
      auto push = [&] { lua_getglobal(b.L, global); };
      EXPECT_EQ(b.callWith("kgsub", {c.s, c.p}, push), b.callWith("gsub", {c.s, c.p}, push))
          << c.s << " / " << c.p << " / " << global;
    }
  }
  // A boolean is no valid replacement, so both must raise the same argument error. They are called
  // through pcall, which gives them no name, so the texts can agree.
  EXPECT_EQ(b.callWith("kgsub", {"abc", "b"}, [&] { lua_pushboolean(b.L, 1); }),
            b.callWith("gsub", {"abc", "b"}, [&] { lua_pushboolean(b.L, 1); }));
  EXPECT_EQ(b.callWith("kgsub", {"abc", "b"}, [&] { lua_pushnumber(b.L, 4.5); }),
            b.callWith("gsub", {"abc", "b"}, [&] { lua_pushnumber(b.L, 4.5); }));
  // 0 and -3 return early and 1 needs no doubling. 17 and 1000 end on a shorter copy: "ab" 17
  // times grows from 2 to 32 bytes, then takes 2 more.
  for (const char* n : {"0", "-3", "1", "3", "2.7", "17", "1000"}) {
    for (const std::string& s : {std::string(), std::string("ab"), std::string("x"), std::string("a\0bc", 4)}) {
      EXPECT_EQ(b.call("run", "krep", {s, n}), b.call("run", "rep", {s, n})) << s << " x " << n;
    }
  }
}

// Random patterns from the items of the pattern language over subjects
// from a small alphabet: every result, error text included, is Lua's.
TEST(Patterns, RandomCasesMatchLua) {
  // Lone marks and brackets are included, so that many of the joined patterns are malformed and
  // error texts get compared too.
  const std::vector<std::string> items = {"a",  "b",  ".",   "%a", "%d",  "%s",  "%w",  "%A",  "[ab]", "[^a]",
                                          "[a-c]", "*", "+", "-",  "?",   "(",   ")",   "()",  "%1",   "%2",
                                          "^",  "$",  "%b()", "%f[%w]", "%f[%W]", "%",   "[",   "]",   "%.",
                                          " ",  "1",  "%z", "[%s%d]"};
  // The zero byte is appended separately, with a count, as the ninth character of the alphabet.
  const std::string alphabet = std::string("ab ()1.x", 8) + std::string(1, '\0');
  // With a fixed seed the standard fixes the generator's output, so a failure comes back on every
  // run. The plain remainder below keeps it so, where library distributions may differ.
  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Both b;
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string p, s;
    for (std::size_t k = 0, n = 1 + pick(7); k < n; ++k) p += items[pick(items.size())];
    for (std::size_t k = 0, n = pick(12); k < n; ++k) s += alphabet[pick(alphabet.size())];
    // Starting positions run from -3 to 4, against subjects of 0 to 11 characters.
    std::string init = std::to_string(static_cast<int>(pick(8)) - 3);
    ASSERT_EQ(b.call("run", "kfind", {s, p, init}), b.call("run", "find", {s, p, init})) << "[" << s << "] " << p;
    ASSERT_EQ(b.call("run", "kmatch", {s, p}), b.call("run", "match", {s, p})) << "[" << s << "] " << p;
    ASSERT_EQ(b.call("iterate", "kgmatch", {s, p}), b.call("iterate", "gmatch", {s, p})) << "[" << s << "] " << p;
    ASSERT_EQ(b.call("run", "kgsub", {s, p, "<%0%1>"}), b.call("run", "gsub", {s, p, "<%0%1>"})) << "[" << s << "] " << p;
    auto fn = [&] { lua_getglobal(b.L, "repl_fn"); };
    ASSERT_EQ(b.callWith("kgsub", {s, p}, fn), b.callWith("gsub", {s, p}, fn)) << "[" << s << "] " << p;
    compared += 5;
  }
  // 20000 rounds of 5 comparisons each: shows that the loop ran to its end.
  EXPECT_EQ(compared, 100000);
}

// A pattern that backtracks without end ends at the call's budget, whatever
// catches errors in the script; so does a search of every position.
TEST(Patterns, BacktrackingEndsAtTheCallsBudget) {
  // The default budget is changed only while the interpreter is created and set up, then put back
  // so other tests are not affected.
  auto saved = DefaultCallBudget();
  // The step limit is set so high that the 300 ms run out first, which the message checked below
  // depends on.
  SetDefaultCallBudget({5'000'000'000LL, std::chrono::milliseconds(300), std::size_t{64} << 20});
  lua_State* L = NewBudgetedState();
  luaL_openlibs(L);
  // After luaL_openlibs, which would otherwise put Lua's own functions back.
  InstallBudgetedLibrary(L);
  SetDefaultCallBudget(saved);
  const char* script = R"(
    function slow() return string.find(string.rep("a", 20000), "(.-)(.-)(.-)(.-)b") end
    function caught() for i = 1, 100 do pcall(string.gsub, string.rep("a", 5000), "(.-)(.-)(.-)b", "") end end
    function deep() return string.find(string.rep("a", 300), string.rep("a?", 300)) end
    function nothing() return #string.rep("", 2147483647) end
  )";
  ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
  for (const char* fn : {"slow", "caught"}) {
    auto start = std::chrono::steady_clock::now();
    // A new scope for each function, so the second does not start with the first one's time used
    // up.
    CallScope scope(L, std::nullopt);
    lua_getglobal(L, fn);
    EXPECT_NE(lua_pcall(L, 0, 0, 0), 0) << fn;
    lua_pop(L, 1);
    ASSERT_TRUE(scope.Exceeded()) << fn;
    EXPECT_EQ(scope.Exceeded().Message(), "plugin call exceeded its time limit (300ms)") << fn;
    // Far above the 300 ms, to allow for slow machines: it shows that the call ends, not how
    // precisely.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << fn;
  }
  {
    CallScope scope(L, std::nullopt);
    lua_getglobal(L, "deep");
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_THAT(lua_tostring(L, -1), ::testing::EndsWith(":4: pattern too complex"));
    lua_pop(L, 1);
    // The depth cap is an ordinary Lua error and must not count as a spent budget.
    EXPECT_FALSE(scope.Exceeded());
  }
  {
    CallScope scope(L, std::nullopt);
    lua_getglobal(L, "nothing");
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    lua_pop(L, 1);
  }
  CloseState(L);
}

// The library functions that may run long without allocating end the call
// when they return past its time.
TEST(Patterns, SlowLibraryCallsEndAtTheCallsBudget) {
  auto saved = DefaultCallBudget();
  SetDefaultCallBudget({5'000'000'000LL, std::chrono::milliseconds(200), std::size_t{256} << 20});
  lua_State* L = NewBudgetedState();
  luaL_openlibs(L);
  InstallBudgetedLibrary(L);
  SetDefaultCallBudget(saved);
  // The list is filled outside any CallScope, so building it takes nothing from the 200 ms
  // measured below.
  ASSERT_EQ(luaL_dostring(L, R"(
    local t = {} for i = 1, 200000 do t[i] = i end
    function sorts() while true do pcall(table.sort, t) end end
    function errs() table.insert(nil, 1) end
  )"), 0) << lua_tostring(L, -1);
  {
    CallScope scope(L, std::nullopt);
    lua_getglobal(L, "sorts");
    // The script loops forever and catches each error of the sort, so this call can return only
    // because the budget ends it.
    EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
    lua_pop(L, 1);
    EXPECT_EQ(scope.Exceeded().Message(), "plugin call exceeded its time limit (200ms)");
  }
  {
    // The wrapped functions report their errors under their own names.
    CallScope scope(L, std::nullopt);
    lua_getglobal(L, "errs");
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_THAT(lua_tostring(L, -1), ::testing::EndsWith(":4: bad argument #1 to 'insert' (table expected, got nil)"));
    lua_pop(L, 1);
  }
  CloseState(L);
}

}  // namespace
}  // namespace kestrix::luaplugin::plugin

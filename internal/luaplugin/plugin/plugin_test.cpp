/*
 * Exercises plug-ins end to end: small Lua scripts are loaded, wrapped by the New functions and
 * called, and the tests compare results and exact error messages. The first groups cover the
 * checks on globals, fallback names and the two forms of discover's result. The PluginBudget
 * fixture then shrinks the default limits and runs scripts that would not end by themselves, to
 * show which limit stops them and what state is left behind. The last test follows a deferred
 * collector from recorded names to its interpreter and through Close.
 */
#include "internal/luaplugin/plugin/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/fileutils/testutil_exe.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/plugintest.h"
#include "internal/common/format.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix::luaplugin::plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

lua_State* vmWith(const std::string& script) { return plugintest::VMWith(script); }

// Gives the message of a refused script, or an empty string when it is accepted. A refused
// interpreter still belongs to the caller and is closed here; an accepted one is closed by the
// plug-in's destructor as p goes out of scope.
std::string discoveryError(const std::string& script) {
  lua_State* L = vmWith(script);
  auto p = NewDiscoveryPlugin(L, "p", "c", "e", "test");
  if (p.ok()) return "";
  CloseState(L);
  return p.error().Message();
}

std::string collectionError(const std::string& script) {
  lua_State* L = vmWith(script);
  auto p = NewCollectionPlugin(L, "p", "c", "e", "test");
  if (p.ok()) return "";
  CloseState(L);
  return p.error().Message();
}

// Each case pairs a script with the exact message wanted, where an empty one means the script is
// accepted. discover(...) passes because "..." adds no named parameter to the 0 required, while
// collect(...) fails for the same reason, since 1 is required.
TEST(PluginChecks, LifecycleGlobals) {
  struct {
    bool discovery;
    std::string script, want;
  } cases[] = {
      {true, "function discover(x) return {} end",
       "plugin discovery/p/c/e: discover expects 0 parameter(s), got 1"},
      {true, "", "plugin discovery/p/c/e missing required function: discover"},
      {true, "function discover() return {} end get_scanner_name = 'x'",
       "plugin discovery/p/c/e: get_scanner_name must be a function, got string"},
      {true, "function discover() return {} end get_event_name = false",
       "plugin discovery/p/c/e: get_event_name must be a function, got boolean"},
      {true, "function discover(...) return {} end", ""},
      {false, "function collect(...) end", "plugin collection/p/c/e: collect expects 1 parameter(s), got 0"},
      {false, "function collect(a, b) end", "plugin collection/p/c/e: collect expects 1 parameter(s), got 2"},
      {false, "function collect(path) end function finalize(x) end",
       "plugin collection/p/c/e: finalize expects 0 parameter(s), got 1"},
      {false, "collect = print", ""},  // a host function passes unchecked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.discovery ? discoveryError(c.script) : collectionError(c.script), c.want) << c.script;
  }
}

TEST(PluginChecks, ParameterCountFromTheDumpedHeader) {
  // f3 has three names and "...", so a count of 3 shows that the variable part is left out.
  lua_State* L = vmWith("function f0() end function f3(a, b, c, ...) end");
  lua_getglobal(L, "f0");
  lua_getglobal(L, "f3");
  lua_getglobal(L, "print");
  // The functions were pushed in order, so f0 is at -3, f3 at -2 and print at -1. The equal
  // indices across the calls also rely on each call restoring the stack.
  EXPECT_EQ(namedParameterCount(L, -3), 0);
  EXPECT_EQ(namedParameterCount(L, -2), 3);
  EXPECT_EQ(namedParameterCount(L, -1), std::nullopt);
  CloseState(L);
}

// Returns null after recording a failure when the script is refused, so tests pass it scripts that
// satisfy the checks.
std::shared_ptr<DiscoveryPlugin> discovery(const std::string& script, const std::string& category = "c") {
  auto p = NewDiscoveryPlugin(vmWith(script), "p", category, "e", "test");
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? *p : nullptr;
}

TEST(PluginIdentity, DefaultsAndResults) {
  // With no naming functions defined, the answers are built from the platform "p", the category
  // "c" and the ecosystem "e".
  auto d = discovery("function discover() return {} end");
  EXPECT_EQ(*d->GetEventName(), "lua:p/c/e");
  EXPECT_EQ(*d->GetScannerName(), "e");
  EXPECT_EQ(*d->GetScannerDescription(), "Lua discovery plugin: e");
  EXPECT_THAT(*d->GetScannerGroups(), ElementsAre("c"));
  EXPECT_THAT(*discovery("function discover() return {} end", "proglang")->GetScannerGroups(),
              ElementsAre("programming-language-packages", "pkg-scanner"));

  // Covers answers that are defined but unusable: an empty event name, a number for the scanner
  // name, groups without a string, and fileless events of mixed kinds.
  auto e = discovery(R"(function discover() return {} end
    function get_event_name() return "" end
    function get_scanner_name() return 5 end
    function get_scanner_groups() return {1, 2} end
    function get_fileless_events() return {"x", "", 3} end)");
  EXPECT_EQ(*e->GetEventName(), "lua:p/c/e");
  // The number is not converted to "5", and a wrong type is reported rather than replaced by the
  // fallback.
  EXPECT_EQ(e->GetScannerName().error().Message(), "get_scanner_name must return a string");
  // Neither 1 nor 2 is a string, which leaves an empty list and so the category's default.
  EXPECT_THAT(*e->GetScannerGroups(), ElementsAre("c"));
  // The empty string and the number are both filtered out.
  EXPECT_THAT(*e->GetFilelessEvents(), ElementsAre("x"));
  auto g = discovery("function discover() return {} end function get_scanner_groups() return {'a', ''} end");
  // Groups keep their empty strings, unlike fileless events.
  EXPECT_THAT(*g->GetScannerGroups(), ElementsAre("a", ""));
}

// Host functions that need an artifact are nil until one is set. A naming function that uses one
// fails inside Lua, while discover, collect and finalize are refused before the script is entered.
TEST(PluginIdentity, BoundFunctionsAreMissingBeforeBinding) {
  auto d = discovery("function discover() return {} end function get_scanner_name() return kestrix.get_platform() end");
  EXPECT_THAT(d->GetScannerName(), HasMessage(HasSubstr("attempt to call field 'get_platform' (a nil value)")));
  EXPECT_EQ(d->DiscoverRaw().error().Message(), "SetArtifact must be called before Discover for plugin p/e");
  auto c = NewCollectionPlugin(vmWith("function collect(p) end"), "p", "c", "e", "test");
  EXPECT_EQ((*c)->Collect("/x").Message(), "SetArtifact must be called before Collect for plugin p/e");
  // The script defines no finalize, yet the error is about the artifact because that check comes
  // first.
  EXPECT_EQ((*c)->Finalize().Message(), "SetArtifact must be called before Finalize for plugin p/e");
}

TEST(PluginIdentity, DiscoverForms) {
  plugintest::HostTarget t;
  // The number 5 is skipped without an error, and the two strings keep their order.
  auto list = discovery("function discover() return {'/a', 5, '/b'} end");
  list->SetArtifact(&t);
  auto r = list->DiscoverRaw();
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->sequential);
  EXPECT_THAT(r->paths, ElementsAre("/a", "/b"));
  // One string key is enough for the event form, so '/ignored' under key 1 is lost. The events are
  // written in the order ev2, ev1 and must come back sorted.
  auto multi = discovery("function discover() return {'/ignored', ev2 = {}, ev1 = {'/c'}} end");
  multi->SetArtifact(&t);
  r = multi->DiscoverRaw();
  EXPECT_FALSE(r->sequential);
  // ev2 stays in the result although it has no paths.
  ASSERT_EQ(r->events.size(), 2u);
  EXPECT_EQ(r->events[0].first, "ev1");
  EXPECT_THAT(r->events[0].second, ElementsAre("/c"));
}

TEST(PluginDeadline, LoopingScriptEndsAtTheDeadline) {
  plugintest::HostTarget t;
  auto d = discovery("function discover() while true do end end");
  d->SetArtifact(&t);
  // The loop has no exit of its own, so the call returns because the 200 ms run out, and the error
  // names the run's limit rather than the call's.
  d->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  auto r = d->DiscoverRaw();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Message(), HasSubstr("exceeded the run's time limit"));
}

// Small limits, so that the endless scripts below end at once.
class PluginBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DefaultCallBudget();
    // 2,000,000 instructions, 300 ms and 8 MiB, which the messages below show as 8388608 bytes.
    SetDefaultCallBudget({2'000'000, std::chrono::milliseconds(300), std::size_t{8} << 20});
  }
  // The budget is a default for the whole process, so it is put back for the tests that follow.
  void TearDown() override { SetDefaultCallBudget(saved_); }
  CallBudget saved_;
};

TEST_F(PluginBudget, ACallEndsAtItsLimitAndTheNextCallRuns) {
  // Only the case of the time limit has a short one, so that on a loaded
  // machine every other case still ends at the limit it is about.
  constexpr std::chrono::milliseconds kLong{60000};
  // Each body is built to reach one limit first. In the table-filling case the ".. #t" makes every
  // string differ, as Lua keeps one copy of equal strings; about 128 strings of 65536 bytes reach
  // 8 MiB. In the doubling case, 23 doublings of one byte already give 8388608.
  struct {
    std::string body, want;
    std::chrono::milliseconds time = kLong;
  } cases[] = {
      {"while true do end", "plugin call exceeded its instruction limit (2000000 instructions)"},
      {"while true do string.rep('x', 100000) end", "plugin call exceeded its time limit (300ms)",
       std::chrono::milliseconds(300)},
      {"local t = {} while true do t[#t + 1] = string.rep('x', 65536) .. #t end",
       "plugin exceeded its memory limit (8388608 bytes)"},
      {"local s = 'x' while true do s = s .. s end", "plugin exceeded its memory limit (8388608 bytes)"},
      // A script that catches the error does not get past it.
      {"while true do pcall(function() while true do end end) end",
       "plugin call exceeded its instruction limit (2000000 instructions)"},
      {"local t = {} while true do pcall(function() t[#t + 1] = string.rep('x', 65536) .. #t end) end",
       "plugin exceeded its memory limit (8388608 bytes)"},
      // A host function that would push past the limit refuses before Lua does.
      {"local s = string.rep('x', 3145728) local t = {} while true do t[#t + 1] = kestrix.regex_replace(s, 'y', 'z') end",
       "plugin exceeded its memory limit (8388608 bytes)"},
      // Pattern matching counts its steps, inside one C call; catching its error does not help.
      {"string.find(string.rep('a', 20000), '(.-)(.-)(.-)(.-)b')",
       "plugin call exceeded its instruction limit (2000000 instructions)"},
      {"while true do pcall(string.gsub, string.rep('a', 20000), '(.-)(.-)(.-)b', '') end",
       "plugin call exceeded its instruction limit (2000000 instructions)"},
      {"for w in string.gmatch(string.rep('a', 20000), '(.-)(.-)b') do end",
       "plugin call exceeded its instruction limit (2000000 instructions)"},
      // So do the matches of a regular expression, and the list they fill.
      {"kestrix.regex_find_all(string.rep('ab', 2000000), '')", "plugin exceeded its memory limit (8388608 bytes)"},
      {"kestrix.json_decode('[' .. string.rep('0,', 2000000) .. '0]')", "plugin exceeded its memory limit (8388608 bytes)"},
      // A repetition too large for the memory left is refused before it is made.
      {"pcall(string.rep, 'ab', 2 ^ 30)", "plugin exceeded its memory limit (8388608 bytes)"},
  };
  plugintest::HostTarget t;
  for (const auto& c : cases) {
    // Set before the interpreter is made, so loading and the calls run under this case's time
    // limit.
    SetDefaultCallBudget({2'000'000, c.time, std::size_t{8} << 20});
    // The looping discover and a harmless get_scanner_groups share one interpreter, which lets the
    // end of the loop check that it still works.
    auto vm = loader::initializeVM(loader::NewMemFS({}), "function discover() " + c.body +
                                       " return {} end function get_scanner_groups() return {'after'} end",
                                   "discovery/p/c/e");
    ASSERT_TRUE(vm.ok()) << vm.error().Message();
    auto d = NewDiscoveryPlugin(*vm, "p", "c", "e", "test");
    ASSERT_THAT(d, IsOk());
    (*d)->SetArtifact(&t);
    auto started = std::chrono::steady_clock::now();
    auto r = (*d)->DiscoverRaw();
    ASSERT_FALSE(r.ok()) << c.body;
    // The full message is compared, so ending at the wrong limit fails the case.
    EXPECT_EQ(r.error().Message(), c.want) << c.body;
    // The error keeps its own type, so callers can tell a spent budget from a fault in the script
    // without reading the text.
    EXPECT_NE(r.error().As<BudgetExceeded>(), nullptr) << c.body;
    // Far below the 60 s limit of most cases, so a case that ended by time rather than by its own
    // limit would also show here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.body;
    // The interpreter is fit for the next call.
    auto groups = (*d)->GetScannerGroups();
    ASSERT_TRUE(groups.ok()) << c.body << ": " << groups.error().Message();
    EXPECT_THAT(*groups, ElementsAre("after")) << c.body;
  }
}

// Interpreters side by side share one limit besides their own.
TEST_F(PluginBudget, InterpretersShareALimit) {
  // The shared limit belongs to the process, not to an interpreter, so it is saved and put back by
  // hand.
  std::size_t saved = SharedMemoryLimit();
  plugintest::HostTarget t;
  auto make = [&](const std::string& body) {
    auto vm = loader::initializeVM(loader::NewMemFS({}), "function discover() " + body + " return {} end",
                                   "discovery/p/c/e");
    EXPECT_THAT(vm, IsOk());
    auto d = NewDiscoveryPlugin(*vm, "p", "c", "e", "test");
    (*d)->SetArtifact(&t);
    return *d;
  };
  // held is a global, so its 1,000,000 bytes stay in use after the call returns. The second script
  // uses a local, which can be collected once its call is over.
  auto first = make("held = string.rep('x', 1000000)");
  auto second = make("local s = string.rep('y', 1000000)");
  auto held = first->DiscoverRaw();
  ASSERT_TRUE(held.ok()) << held.error().Message();
  // What the first holds counts against the second.
  SetSharedMemoryLimit(SharedMemoryUsed() + 500'000);
  // The limit now leaves 500,000 bytes beyond current use, half of what this call asks for, though
  // its own 8 MiB would have been enough.
  auto r = second->DiscoverRaw();
  // Restored ahead of the assertions, because a failed ASSERT returns from the test at once.
  SetSharedMemoryLimit(saved);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Message(), HasSubstr("plugins together exceeded their memory limit ("));
  // The same script succeeds under the old limit, so the refused call did no lasting harm to its
  // interpreter.
  EXPECT_THAT(second->DiscoverRaw(), IsOk());
}

// A long search inside one host call ends at the call's time, not after it.
TEST_F(PluginBudget, LongHostCallsEndAtTheCallsTime) {
  // The instruction and memory limits are raised far above the fixture's, leaving 300 ms as the
  // tight one.
  SetDefaultCallBudget({5'000'000'000LL, std::chrono::milliseconds(300), std::size_t{256} << 20});
  plugintest::HostTarget t;
  // Each body does its work inside a single host or library call, where few Lua instructions run,
  // so a check made between instructions alone would come too late.
  for (const char* body : {"kestrix.regex_find_all(string.rep('x', 20000000), '')",
                           "kestrix.regex_replace(string.rep('x', 20000000), '', '-')",
                           "string.find(string.rep('a', 20000), '(.-)(.-)(.-)(.-)b')"}) {
    auto d = discovery(std::string("function discover() ") + body + " return {} end");
    d->SetArtifact(&t);
    auto started = std::chrono::steady_clock::now();
    auto r = d->DiscoverRaw();
    ASSERT_FALSE(r.ok()) << body;
    // Asks for the error's type rather than its text.
    EXPECT_NE(r.error().As<BudgetExceeded>(), nullptr) << body << ": " << r.error().Message();
    // Allows for a slow machine while still showing that the call was cut short instead of running
    // to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << body;
  }
}

// A plug-in holds few handles at once, and those its call left open are
// closed when the call ends.
TEST_F(PluginBudget, HandlesAreFewAndEndWithTheirCall) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "f", "line\n");
  plugintest::HostTarget t;
  // Quote turns the path into a Lua string literal. kept is a global, so the handle objects
  // outlive discover and the second function can try them again.
  auto d = discovery("path = " + Quote(dir / "f") + R"(
    kept = {}
    function discover()
      local errs = {}
      for i = 1, 40 do
        local h, err = kestrix.open_file(path)
        if h then kept[#kept + 1] = h else errs[#errs + 1] = err end
      end
      return {tostring(#kept), errs[1]}
    end
    function get_fileless_events()
      local h = kestrix.open_file(path)
      return {tostring(kept[1]:read_line()), select(2, kept[1]:read(1)), h:read_line()}
    end)");
  d->SetArtifact(&t);
  auto r = d->Discover();
  ASSERT_THAT(r, IsOk());
  // Of 40 attempts, 32 succeed and 8 fail. The count goes through tostring because results that
  // are not strings are dropped.
  EXPECT_THAT(*r, ElementsAre("32", "open " + (dir / "f") +
                                        ": the plugin holds its limit of 32 open file handles; close one first"));
  auto next = d->GetFilelessEvents();
  ASSERT_THAT(next, IsOk());
  // The kept handle gives nil and then an error, since its file was closed when discover ended.
  // The new handle opens although 32 were in use before, and its line comes back without the
  // newline.
  EXPECT_THAT(*next, ElementsAre("nil", "read " + (dir / "f") + ": file already closed", "line"));
}

// The distinct captures of a binary search are held outside the
// interpreter while the search runs: they count against the call's memory.
TEST_F(PluginBudget, BinaryCapturesCountAsTheyGrow) {
  // A long time limit, so that on a loaded machine the call still ends at
  // the memory limit this is about.
  SetDefaultCallBudget({2'000'000, std::chrono::seconds(60), std::size_t{8} << 20});
  testutil::TempDir dir;
  std::string data;
  // Makes the numbers 10000000 to 10999999, each followed by ";", which is 9,000,000 bytes holding
  // a million different captures.
  for (std::uint32_t i = 0; i < 1'000'000; ++i) data += std::to_string(10'000'000 + i) + ";";
  testutil::WriteFile(dir / "bin", fileutils::testutil::MakeElf(true, false, {{".rodata", data}}));
  plugintest::HostTarget t;
  // The script wraps the search in pcall and would return a normal list if catching the error were
  // enough to go on.
  auto d = discovery("path = " + Quote(dir / "bin") + R"(
    function discover()
      local ok, err = pcall(kestrix.search_binary_all, path, '([0-9]+);')
      return {tostring(ok), tostring(err)}
    end
    function get_fileless_events() return {tostring(#kestrix.search_binary_all(path, '(1000000[0-9]);'))} end)");
  d->SetArtifact(&t);
  auto r = d->Discover();
  // The call fails as a whole even though the script caught the error inside.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "plugin exceeded its memory limit (8388608 bytes)");
  // A search whose list fits ends as before.
  auto next = d->GetFilelessEvents();
  ASSERT_THAT(next, IsOk());
  // The narrower pattern matches 10000000 to 10000009, ten captures, which easily fit in the same
  // file's search.
  EXPECT_THAT(*next, ElementsAre("10"));
}

// What a plug-in pushes counts against its memory, and the count of its
// packages is bounded; the call that goes past either ends.
TEST_F(PluginBudget, PushesCountAgainstTheBudget) {
  struct {
    // Each case picks its memory limit so that a different bound is reached: 8 MiB for names of 1
    // MiB each, and 256 MiB where the number of packages should end the call.
    std::size_t memory;
    std::string body, want;
    // An upper bound on the packages that reach the callback before the call is stopped.
    std::int64_t pushedBefore;
  } cases[] = {
      {std::size_t{8} << 20,
       "for i = 1, 100 do kestrix.push_package({name = string.rep('n', 1048576), purl_type = 'generic', "
       "component_type = 'library'}) end",
       "plugin exceeded its memory limit (8388608 bytes)", 3},
      {std::size_t{256} << 20,
       "for i = 1, 200000 do kestrix.push_package({name = 'n' .. i, purl_type = 'generic', component_type = "
       "'library'}) end",
       "plugin pushed more packages than its limit (100000 packages)", 100000},
  };
  plugintest::HostTarget t;
  for (const auto& c : cases) {
    // Instructions and time are given plenty of room so that they do not end the call first.
    SetDefaultCallBudget({5'000'000'000LL, std::chrono::seconds(30), c.memory});
    lua_State* L = vmWith("function collect(p) " + c.body + " end");
    auto p = NewCollectionPlugin(L, "p", "c", "e", "test");
    ASSERT_THAT(p, IsOk());
    std::int64_t pushed = 0;
    (*p)->SetArtifactWithPushFn(&t, [&](const Package&) { ++pushed; });
    Error err = (*p)->Collect("/f");
    // An Error is true when it holds one, so this asserts that the call failed.
    ASSERT_TRUE(err) << c.body;
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_NE(err.As<BudgetExceeded>(), nullptr);
    // The adapter drops what the call pushed; the call tells how much that was.
    EXPECT_LE(pushed, c.pushedBefore) << c.body;
    // The count is kept for a failed call too and must agree with what the callback saw.
    EXPECT_EQ((*p)->LastCallPushed(), pushed) << c.body;
  }
}

// The plug-ins of a scan share one time budget: endless calls one after
// another end when it is spent, and later calls do not start.
TEST_F(PluginBudget, PluginsShareTheScansTime) {
  SetDefaultCallBudget({5'000'000'000LL, std::chrono::seconds(10), std::size_t{8} << 20});
  // 400 ms for all plug-ins together, against 10 s for each call, so the shared budget is what
  // ends them.
  auto scan = std::make_shared<ScanBudget>(std::chrono::milliseconds(400));
  plugintest::HostTarget t;
  std::vector<std::shared_ptr<DiscoveryPlugin>> plugins;
  // The first plug-in spends the whole 400 ms. The other three are refused before their script is
  // entered, which is why four endless loops do not add up.
  for (int i = 0; i < 4; ++i) {
    auto d = discovery("function discover() while true do end end");
    d->SetArtifact(&t);
    d->SetScanBudget(scan);
    plugins.push_back(d);
  }
  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> errs;
  for (auto& d : plugins) {
    auto r = d->DiscoverRaw();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().As<BudgetExceeded>(), nullptr);
    errs.push_back(r.error().Message());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The plug-in that was stopped and those that did not start report the same message.
  EXPECT_THAT(errs, ::testing::Each("plugins together exceeded their time budget for the scan (400ms)"));
  EXPECT_GE(scan->Spent(), std::chrono::milliseconds(400));
  // A call ended by the scan's budget is no longer listed as running, in contrast to one ended by
  // the run's deadline in the next test.
  EXPECT_THAT(scan->Running(), ::testing::IsEmpty());
}

// A call the run's deadline ends is named afterwards, so the run's last
// line can say which plug-in was running.
TEST_F(PluginBudget, TheRunsDeadlineNamesThePlugin) {
  SetDefaultCallBudget({5'000'000'000LL, std::chrono::seconds(10), std::size_t{8} << 20});
  // One minute for the scan and 10 s for the call leave the 100 ms deadline to end it.
  auto scan = std::make_shared<ScanBudget>(std::chrono::minutes(1));
  plugintest::HostTarget t;
  auto d = discovery("function discover() while true do end end");
  d->SetArtifact(&t);
  d->SetScanBudget(scan);
  d->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  auto r = d->DiscoverRaw();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "plugin call exceeded the run's time limit");
  // The entry is the name pcall builds from the log prefix and the function, and it is still
  // listed after the call has returned.
  EXPECT_THAT(scan->Running(), ElementsAre("[test:e] discover()"));
}

TEST_F(PluginBudget, TheTopLevelOfInitLuaHasABudget) {
  // The loop stands before discover is defined, so the error comes from loading itself and no
  // plug-in is ever created.
  auto vm = loader::initializeVM(loader::NewMemFS({}), "while true do end function discover() return {} end",
                                 "discovery/p/c/e");
  ASSERT_FALSE(vm.ok());
  EXPECT_EQ(vm.error().Message(), "plugin call exceeded its instruction limit (2000000 instructions)");
}

TEST(PluginLogging, PrefixedAtTheirLevels) {
  auto rec = std::make_shared<testutil::LogCapture>();
  // The logger is shared by the process; it is reset below before the recorded lines are examined.
  logger::SetLogger(rec);
  plugintest::HostTarget t;
  // The 5 checks that a number is accepted as a message and logged as text.
  auto d = discovery(R"(function discover()
    kestrix.log_info("started"); kestrix.log_warn(5)
    return {} end)");
  d->SetArtifact(&t);
  EXPECT_THAT(d->DiscoverRaw(), IsOk());
  logger::SetLogger(nullptr);
  // Contains leaves room for other information lines, whereas the warnings must match exactly.
  EXPECT_THAT(rec->Infos(), ::testing::Contains("[test:e] started"));
  EXPECT_THAT(rec->Warnings(), ElementsAre("[test:e] 5"));
}

// A collector made ahead of its interpreter names itself from what it was
// given, makes the interpreter at its first call, and only then binds the
// artifact and deadline it was handed; once closed it makes none.
TEST(DeferredCollector, MakesItsInterpreterAtFirstUse) {
  // Counts runs of the factory. The lambda holds it by reference, so copies given to both plug-ins
  // below add to the same number.
  int made = 0;
  auto make = [&made]() -> Result<lua_State*> {
    ++made;
    // calls goes up with each naming question, and collect puts its value into the package name,
    // which makes the number of questions visible from outside.
    return vmWith(R"(calls = 0
      function subscribe_to_event() calls = calls + 1; return "ev" end
      function get_collector_name() calls = calls + 1; return "late" end
      function collect(path)
        kestrix.push_package({name = path .. ":" .. calls, version = "1", purl_type = "none", component_type = "library"})
      end)");
  };
  // The recorded names differ from the "ev" and "late" the script would give, so each answer shows
  // where it came from.
  auto p = NewDeferredCollectionPlugin(make, {"recorded-event", "recorded-name"}, "p", "c", "e", "test");
  EXPECT_EQ(*p->GetSubscribedEvent(), "recorded-event");
  EXPECT_EQ(*p->GetCollectorName(), "recorded-name");
  plugintest::HostTarget t;
  std::vector<std::string> pushed;
  p->SetArtifactWithPushFn(&t, [&](const Package& pkg) { pushed.push_back(pkg.Name); });
  p->SetDeadline(std::chrono::steady_clock::now() + std::chrono::minutes(1));
  // Reading the names, binding the artifact and setting the deadline have not needed an
  // interpreter.
  EXPECT_EQ(made, 0);

  // An Error is false when there is none, so these assert success. The first call makes the
  // interpreter and the second uses it again.
  ASSERT_FALSE(p->Collect("/a"));
  ASSERT_FALSE(p->Collect("/b"));
  EXPECT_EQ(made, 1);
  // The script was asked for its names once, as a load asks it.
  EXPECT_THAT(pushed, ElementsAre("/a:2", "/b:2"));
  EXPECT_FALSE(p->HasFinalize());
  // Still the recorded name rather than "late", because madeLate puts the record back after asking
  // the script.
  EXPECT_EQ(*p->GetCollectorName(), "recorded-name");

  auto never = NewDeferredCollectionPlugin(make, {"ev", "n"}, "p", "c", "e", "test");
  // Closed before first use, so the factory is dropped without having run.
  never->Close();
  EXPECT_EQ(never->VM(), nullptr);
  // The artifact is checked before the interpreter is asked for, which is why this message comes
  // ahead of the one about closing.
  EXPECT_THAT(never->Collect("/a").Message(), HasSubstr("SetArtifact must be called"));
  never->SetArtifactWithPushFn(&t, nullptr);
  // With an artifact set, the call gets as far as ensureVM, which refuses a closed plug-in.
  EXPECT_EQ(never->Collect("/a").Message(), "plugin p/e is closed");
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace kestrix::luaplugin::plugin

/*
 * Gives Lua test scripts their global testing table of assertions and scan calls. Each function in
 * it is a C closure whose upvalue is one shared userdata with the reporter, the test file, the
 * loader and the plug-in root. An assertion that does not hold records a failure and returns, so
 * the script runs on and a later failure replaces the message; a bad argument raises a Lua error
 * instead. A scan checks its path, runs the loaded plug-ins over a new target and turns the
 * findings into Lua tables. What the context points to must outlive the interpreter.
 */
#include "internal/luaplugin/luatest/assertions.h"

#include <re2/re2.h>

#include <memory>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/luaplugin/adapters.h"
#include "internal/luaplugin/plugin/luahelp.h"
#include "internal/packageurl/packageurl.h"
#include "internal/strutils/filepath.h"

namespace kestrix::luaplugin::luatest {
namespace {

using plugin::CheckString;
using plugin::Guard;
using plugin::PushString;
using plugin::RawToString;

// What the functions of one file's testing table share.
struct testingContext {
  // Borrowed pointers: the caller keeps them valid for as long as Lua can still call a testing
  // function.
  cliTestReporter* reporter;
  const testFileInfo* file;
  loader::PluginLoader* loader;
  const std::string* pluginRoot;
  // Scan targets and adapters stay alive while plug-ins may still be bound to them.
  std::vector<std::shared_ptr<void>> keep;
};

// Works only in closures that were pushed with the context as their first upvalue.
testingContext& ctx(lua_State* L) { return *static_cast<testingContext*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Lua frees the userdata's memory without running C++ destructors, so this one must, or the
// objects in keep would never be released.
int contextGC(lua_State* L) {
  auto* c = static_cast<testingContext*>(lua_touserdata(L, 1));
  if (c != nullptr) c->~testingContext();
  return 0;
}

// Records a failure with the optional message at position pos.
void record(lua_State* L, int pos, const std::string& text) {
  std::string msg;
  // An explicit nil counts as an argument, so assert_true(false, nil) raises a type error here
  // before any failure is recorded.
  if (lua_gettop(L) >= pos) msg = CheckString(L, pos);
  ctx(L).reporter->Fail(msg.empty() ? text : Sprintf("%s: %s", msg, text));
}
// The message argument is checked even when the assertion passes.
void checkMessage(lua_State* L, int pos) {
  if (lua_gettop(L) >= pos) (void)CheckString(L, pos);
}

// Compares the text of the values, so 1 equals "1", while two empty tables differ because their
// text holds their addresses.
int assertEquals(lua_State* L) {
  return Guard(L, [&] {
    std::string a = RawToString(L, 1), b = RawToString(L, 2);
    if (a != b) {
      record(L, 3, Sprintf("expected %s, got %s", a, b));
    } else {
      checkMessage(L, 3);
    }
    return 0;
  });
}

// Uses the same text comparison as assertEquals: 1 and "1" count as equal and fail here.
int assertNotEquals(lua_State* L) {
  return Guard(L, [&] {
    std::string a = RawToString(L, 1), b = RawToString(L, 2);
    if (a == b) {
      record(L, 3, Sprintf("expected value to differ from %s", a));
    } else {
      checkMessage(L, 3);
    }
    return 0;
  });
}

// Follows Lua's own truth rule: only nil and false are false, so assert_true passes for 0 and for
// the empty string.
template <bool Want>
int assertTruth(lua_State* L) {
  return Guard(L, [&] {
    bool truthy = lua_toboolean(L, 1) != 0;
    if (truthy != Want) {
      record(L, 2, Sprintf(Want ? "expected true, got %s" : "expected false, got %s", RawToString(L, 1)));
    } else {
      checkMessage(L, 2);
    }
    return 0;
  });
}

int assertNil(lua_State* L) {
  return Guard(L, [&] {
    // Only nil passes; false is a value of its own and fails.
    if (!lua_isnil(L, 1)) {
      record(L, 2, Sprintf("expected nil, got %s", RawToString(L, 1)));
    } else {
      checkMessage(L, 2);
    }
    return 0;
  });
}

int assertNotNil(lua_State* L) {
  return Guard(L, [&] {
    if (lua_isnil(L, 1)) {
      record(L, 2, "expected non-nil value, got nil");
    } else {
      checkMessage(L, 2);
    }
    return 0;
  });
}

int assertContains(lua_State* L) {
  return Guard(L, [&] {
    std::string text = CheckString(L, 1), part = CheckString(L, 2);
    // A plain substring search without pattern characters; an empty part is found in every text.
    if (text.find(part) == std::string::npos) {
      record(L, 3, Sprintf("expected %q to contain %q", text, part));
    } else {
      checkMessage(L, 3);
    }
    return 0;
  });
}

int assertMatches(lua_State* L) {
  return Guard(L, [&] {
    std::string text = CheckString(L, 1), pattern = CheckString(L, 2);
    RE2::Options opts;
    // Keeps RE2 from logging a bad pattern, which is recorded as a test failure below.
    opts.set_log_errors(false);
    RE2 re(pattern, opts);
    if (!re.ok()) {
      // The match is unanchored: "[0-9]+" matches "v1.2". A test that means the whole text has to
      // write ^ and $ itself.
      record(L, 3, Sprintf("invalid pattern %q: %v", pattern, re.error()));
    } else if (!RE2::PartialMatch(text, re)) {
      record(L, 3, Sprintf("expected %q to match pattern %q", text, pattern));
    } else {
      checkMessage(L, 3);
    }
    return 0;
  });
}

int assertLength(lua_State* L) {
  return Guard(L, [&] {
    plugin::CheckTable(L, 1);
    std::int64_t want = plugin::CheckCount(L, 2);
    // This is the raw array length: named keys do not count, and a table with holes may give any
    // of its borders.
    auto got = static_cast<std::int64_t>(lua_objlen(L, 1));
    if (got != want) {
      record(L, 3, Sprintf("expected length %d, got %d", want, got));
    } else {
      checkMessage(L, 3);
    }
    return 0;
  });
}

int fail(lua_State* L) {
  return Guard(L, [&] {
    // Does not end the test: the statements after it still run, and a later failure replaces this
    // message.
    ctx(L).reporter->Fail(CheckString(L, 1));
    return 0;
  });
}

int skip(lua_State* L) {
  return Guard(L, [&] {
    // Only sets a flag, and the script runs on. The runner looks at this flag first, so a skip
    // outweighs a failure recorded before or after it.
    ctx(L).reporter->skipped = true;
    return 0;
  });
}

// Leaves exactly one new table on top of the stack, which the caller must store or return. Each
// nested level keeps two slots in use, its own table and its children table, so stack room is
// requested anew at each level.
void pushFinding(lua_State* L, const findings::PackageFinding& f, int depth) {
  lua_checkstack(L, 6);
  lua_createtable(L, 0, 6);
  PushString(L, f.GetName());
  lua_setfield(L, -2, "name");
  PushString(L, f.GetVersion());
  lua_setfield(L, -2, "version");
  PushString(L, f.GetComponentType());
  lua_setfield(L, -2, "component_type");
  PushString(L, packageurl::String(f.GetPURL()));
  lua_setfield(L, -2, "purl");
  lua_newtable(L);
  for (const auto& p : f.GetProperties()) {
    PushString(L, p.Value);
    // When a property name occurs twice, the later value wins.
    lua_setfield(L, -2, p.Name.c_str());
  }
  lua_setfield(L, -2, "properties");
  lua_newtable(L);
  int i = 1;
  // Bounds the recursion: top findings have depth 0, and one at depth 64 gets an empty children
  // table even if it has nested packages.
  if (depth < 64) {
    for (const auto& n : f.GetNestedPackages()) {
      pushFinding(L, *n, depth + 1);
      lua_rawseti(L, -2, i++);
    }
  }
  lua_setfield(L, -2, "children");
}

// Runs every plug-in of the tree over dir as a fresh target of type t.
Result<std::vector<artifacts::PackageFindingPtr>> scanWithLocalhost(testingContext& c, const std::string& dir,
                                                                    sbomclient::ResourceType t) {
  std::vector<analyzers::FileScannerPtr> scanners;
  std::vector<analyzers::CollectorPtr> collectors;
  auto selection = std::make_shared<plugin::SharedSelection>();
  for (const auto& p : c.loader->GetLoadedDiscoveryPlugins()) {
    // A plug-in whose scanner cannot be built is left out without failing the scan; collectors are
    // treated the same way below.
    if (auto s = NewLuaFileScanner(p, selection); s.ok()) scanners.push_back(*s);
  }
  for (const auto& p : c.loader->GetLoadedCollectionPlugins()) {
    if (auto s = NewLuaPackageCollector(p); s.ok()) collectors.push_back(*s);
  }
  ASSIGN_OR_RETURN(auto art, newTestArtifact(dir, t), _ << "init artifact");
  std::shared_ptr<artifacts::Artifact> a = art;
  // The target, scanners and collectors are kept before the first Init, so an early return on an
  // error leaves nothing dangling that a plug-in was already bound to.
  c.keep.push_back(a);
  for (const auto& s : scanners) c.keep.push_back(s);
  for (const auto& s : collectors) c.keep.push_back(s);
  for (const auto& s : scanners) {
    RETURN_IF_ERROR(s->Init(*a, analyzers::FileListView(*a))) << "init scanner";
  }
  for (const auto& col : collectors) {
    RETURN_IF_ERROR(col->Init(*a)) << "init collector";
  }
  // A new target starts with an empty file list, so it must be walked before the scanners run.
  RETURN_IF_ERROR(art->WalkArtifact()) << "walk artifact";
  for (const auto& s : scanners) s->ScanFiles(*Context::Background(), {});
  return art->GetPackageFindings();
}

// The resource type is a template argument, so each table entry gets its own plain C function and
// the context stays the only upvalue.
template <sbomclient::ResourceType T>
int scanFn(lua_State* L) {
  return Guard(L, [&]() -> int {
    testingContext& c = ctx(L);
    std::string arg = CheckString(L, 1);
    // Cleaning resolves ".." before the root check below, which compares text. An absolute
    // argument is appended as well and so still names something below the fixture directory.
    std::string dir = strutils::Clean(c.file->fixtureDir + "/" + arg);
    auto st = Stat(dir);
    if (!st.ok() && st.error().Is(ErrNotExist())) plugin::RaiseArg(1, "path does not exist: " + dir);
    // A test reads only its own plug-in tree.
    const std::string& root = *c.pluginRoot;
    // The added slash matters: with root /r, the path /r/a passes but /r2 does not.
    if (dir != root && dir.rfind(root + "/", 0) != 0) {
      plugin::RaiseArg(1, Sprintf("path %s is outside the plugin root %s", dir, root));
    }
    auto found = scanWithLocalhost(c, dir, T);
    if (!found.ok()) {
      // A failed scan is recorded as a test failure and returns no value, so the script gets nil
      // rather than a result table.
      c.reporter->Fail(found.error().Message());
      return 0;
    }
    lua_createtable(L, 0, 1);
    lua_createtable(L, static_cast<int>(found->size()), 0);
    int i = 1;
    for (const auto& f : *found) {
      pushFinding(L, *f, 0);
      lua_rawseti(L, -2, i++);
    }
    lua_setfield(L, -2, "findings");
    return 1;
  });
}

// Order matters: a null entry is filled from scan_directory, which must therefore stand before it.
const std::vector<std::pair<const char*, lua_CFunction>>& testingFunctions() {
  static const std::vector<std::pair<const char*, lua_CFunction>> v = {
      {"scan_directory", scanFn<4>},
      {"scan_archive", nullptr},  // the same function as scan_directory
      {"scan_localhost", scanFn<1>},
      {"scan_binary", scanFn<3>},
      {"scan_volume", scanFn<5>},
      {"scan_container", scanFn<2>},
      {"assert_equals", assertEquals},
      {"assert_not_equals", assertNotEquals},
      {"assert_true", assertTruth<true>},
      {"assert_false", assertTruth<false>},
      {"assert_nil", assertNil},
      {"assert_not_nil", assertNotNil},
      {"assert_contains", assertContains},
      {"assert_matches", assertMatches},
      {"assert_length", assertLength},
      {"fail", fail},
      {"skip", skip},
  };
  return v;
}

}  // namespace

const std::vector<std::string>& TestingFunctionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& f : testingFunctions()) out.push_back(f.first);
    return out;
  }();
  return names;
}

// Leaves the Lua stack as it found it. Each call makes a new context; closures a script saved from
// an earlier table still use the old one.
void registerTestingAPIForCLI(lua_State* L, cliTestReporter* reporter, const testFileInfo* file,
                              loader::PluginLoader* loader, const std::string* pluginRoot) {
  lua_newtable(L);
  int table = lua_gettop(L);
  void* mem = lua_newuserdata(L, sizeof(testingContext));
  // The context is constructed before the metatable is attached, so the collector cannot run the
  // destructor on raw memory.
  new (mem) testingContext{reporter, file, loader, pluginRoot, {}};
  // Pushes the metatable in either case but returns true only the first time in an interpreter, so
  // __gc is set once.
  if (luaL_newmetatable(L, "kestrix.testing")) {
    lua_pushcfunction(L, contextGC);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  int c = lua_gettop(L);
  for (const auto& [name, fn] : testingFunctions()) {
    if (fn == nullptr) {
      lua_getfield(L, table, "scan_directory");
    } else {
      // All closures hold the same userdata, which therefore lives as long as any one of them.
      lua_pushvalue(L, c);
      lua_pushcclosure(L, fn, 1);
    }
    lua_setfield(L, table, name);
  }
  lua_pop(L, 1);
  lua_setglobal(L, "testing");
}

}  // namespace kestrix::luaplugin::luatest

/*
 * Drives PluginLoader over small trees and judges each load by the warnings it logs and the
 * plug-ins it keeps. Most trees are maps of path to text given to NewMemFS; real temporary
 * directories are used where a test needs a symbolic link or an empty directory. The fixture puts
 * a LogCapture in place of the logger, and its warnings pile up across loads, so a test that loads
 * more than once clears it in between. Checks written in Lua report through the same channel: a
 * failed assert in an init.lua becomes a load warning.
 */
#include "internal/luaplugin/loader/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "internal/logger/logger.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::luaplugin::loader {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Four levels, phase to ecosystem, so the tree walk reaches it as one collection plug-in. The same
// text appears in the messages the tests expect.
constexpr const char* kDir = "collection/cross-platform/misc/demo";

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<testutil::LogCapture>();
    logger::SetLogger(log_);
  }
  // Runs before the fixture's members are destroyed, so the last loader goes away with the capture
  // already taken out.
  void TearDown() override { logger::SetLogger(nullptr); }

  // Loads a tree of the given files; the loader is kept for the test.
  PluginLoader& Load(std::map<std::string, std::string> files) {
    // Replaces the loader of an earlier Load, so a reference returned by that call must not be
    // used afterwards.
    loader_ = std::make_unique<PluginLoader>(NewMemFS(std::move(files)), "test");
    // LoadPlugins must succeed even when an init.lua is broken, because plug-in failures are only
    // warnings.
    EXPECT_FALSE(loader_->LoadPlugins());
    return *loader_;
  }
  // The warning of a single collection plug-in whose init.lua is src.
  std::string LoadWarning(const std::string& src, std::map<std::string, std::string> more = {}) {
    // Overwrites an init.lua that more may hold at the same path.
    more[std::string(kDir) + "/init.lua"] = src;
    Load(std::move(more));
    // Gives only the first warning since the last Clear. A second call without a Clear could
    // return the warning of the earlier load.
    return log_->Warnings().empty() ? "" : log_->Warnings().front();
  }

  std::shared_ptr<testutil::LogCapture> log_;
  std::unique_ptr<PluginLoader> loader_;
};

TEST_F(Loader, SandboxRemovesEveryWayToLoadCode) {
  // Each name is also the assert message, so a failure names the global that is still there. The
  // final collect function is needed for the script to register as a collection plug-in.
  std::string src = R"(
    for _, name in ipairs({"io", "os", "debug", "dofile", "loadfile", "loadstring", "load", "coroutine"}) do
      assert(_G[name] == nil, name)
    end
    assert(string.dump == nil and package.loadlib == nil)
    assert(package.path == "" and package.cpath == "")
    assert(#package.loaders == 2)
    function collect(path) end)";
  // No warning means that all the asserts held; the count then shows that the plug-in was
  // registered and not silently skipped.
  EXPECT_EQ(LoadWarning(src), "");
  EXPECT_EQ(loader_->GetLoadedCollectionPlugins().size(), 1u);
}

TEST_F(Loader, RequireStaysInThePluginDirectory) {
  // "nope" stands twice because one message carries both texts and a row checks one of them. "sub"
  // has no sub.lua and is found through sub/init.lua. "broken" has both candidates: the syntax
  // error in broken.lua must be reported, not hidden by falling back to broken/init.lua.
  std::string d = kDir;
  struct {
    std::string require, want;
  } cases[] = {
      {"tools", ""},
      {"sub", ""},
      {"../x", "module '../x' escapes the plugin directory"},
      {"/etc/x", "module '/etc/x' must be relative to the plugin directory"},
      {"nope", "no field package.preload['nope']"},
      {"nope", "module 'nope' not found in plugin directory"},
      {"broken", "error loading " + d + "/broken.lua: "},
  };
  for (const auto& c : cases) {
    log_->Clear();
    std::string w = LoadWarning("require('" + c.require + "') function collect(p) end",
                                {{d + "/tools.lua", "T = 1"}, {d + "/sub/init.lua", "S = 1"},
                                 {d + "/broken.lua", "x = = 1"}, {d + "/broken/init.lua", "B = 1"}});
    if (c.want.empty()) {
      EXPECT_EQ(w, "") << c.require;
    } else {
      // The prefix shows that a failed require stops the whole plug-in, the second part that it
      // failed for the expected reason.
      EXPECT_THAT(w, AllOf(HasSubstr("[test] failed to load plugin collection/cross-platform/misc/demo: "),
                           HasSubstr(c.want)))
          << c.require;
    }
  }
}

TEST_F(Loader, RequireRefusesALinkOutOfThePluginDirectory) {
  testutil::TempDir dir;
  // The target lies in the tree's root but outside the plug-in directory. RealPath therefore
  // accepts it, giving "outside.lua", and the refusal has to come from the narrower rule about the
  // plug-in's own directory.
  testutil::WriteFile(dir / "outside.lua", "X = 1");
  testutil::WriteFile(dir / (std::string(kDir) + "/init.lua"), "require('evil') function collect(p) end");
  // The link's own path looks harmless, so a check of the text of the path alone would let it
  // through.
  ASSERT_EQ(::symlink((dir / "outside.lua").c_str(), (dir / (std::string(kDir) + "/evil.lua")).c_str()), 0);
  PluginLoader l(NewDirFS(dir.path()), "custom");
  ASSERT_FALSE(l.LoadPlugins());
  ASSERT_FALSE(log_->Warnings().empty());
  EXPECT_THAT(log_->Warnings()[0], HasSubstr("module 'evil' escapes the plugin directory"));
}

TEST_F(Loader, PrecompiledChunksAreRefused) {
  // An escape byte followed by "Lua" is the signature of compiled Lua code. The first case puts it
  // in init.lua, the second in a required module, as both ways of loading must refuse it.
  EXPECT_THAT(LoadWarning("\x1bLua\x51 junk"), HasSubstr("precompiled chunks are not accepted"));
  log_->Clear();
  EXPECT_THAT(LoadWarning("require('m') function collect(p) end", {{std::string(kDir) + "/m.lua", "\x1bLua\x51"}}),
              HasSubstr("precompiled chunks are not accepted"));
}

// The built-in tree's bytecode: used when the tree carries it under the chunk
// name the loader asks for, with Lua's messages those of the source.
TEST_F(Loader, PrecompiledTreeLoadsLikeItsSource) {
  std::map<std::string, std::string> files = {
      {"collection/p/c/ok/init.lua", "local t = require('tools')\nfunction collect(p) end"},
      {"collection/p/c/ok/tools.lua", "return {}"},
      {"collection/p/c/top/init.lua", "\n\nerror('at the top')"},
      {"collection/p/c/mod/init.lua", "require('bad')\nfunction collect(p) end"},
      {"collection/p/c/mod/bad.lua", "local x = nil\nreturn x.field"},
      {"collection/p/c/self/init.lua", "if not LOADED then LOADED = true require('init') end function collect(p) end"},
  };
  // A plug-in's init.lua required as a module has another chunk name: that
  // load compiles the source.
  std::deque<std::string> names, code;
  std::map<std::string, PrecompiledChunk> chunks;
  for (const auto& [path, src] : files) {
    // Adding to the end of a deque leaves earlier elements in place, so whatever refers to them
    // from chunks stays valid as the loop goes on.
    names.push_back(ChunkNameOf(path));
    auto c = Precompile(src, names.back());
    ASSERT_TRUE(c.ok()) << path << ": " << c.error().Message();
    code.push_back(*c);
    chunks.emplace(path, PrecompiledChunk{names.back(), code.back()});
  }

  // The load from source comes first and sets the warnings that the bytecode load must repeat.
  PluginLoader fromSource(NewMemFS(files), "embedded");
  ASSERT_FALSE(fromSource.LoadPlugins());
  auto want = log_->Warnings();
  log_->Clear();
  PluginLoader precompiled(NewMemFS(files, &chunks), "embedded");
  ASSERT_FALSE(precompiled.LoadPlugins());
  EXPECT_EQ(log_->Warnings(), want);
  // Checks the reference itself, since two empty lists would compare equal too. A module's message
  // carries its path, an init.lua's carries "<string>", and the line numbers must survive in
  // bytecode.
  EXPECT_THAT(want, ElementsAre("[embedded] failed to load plugin collection/p/c/mod: collection/p/c/mod/bad.lua:2: "
                                "attempt to index local 'x' (a nil value)",
                                "[embedded] failed to load plugin collection/p/c/top: <string>:3: at the top"));
  EXPECT_EQ(precompiled.GetLoadedCollectionPlugins().size(), fromSource.GetLoadedCollectionPlugins().size());

  // The bytecode is what runs: here it differs from the source on purpose.
  log_->Clear();
  // Only the source of ok changes; chunks still holds bytecode of the old text. Compiling the new
  // source would raise its error and log it.
  auto stale = files;
  stale["collection/p/c/ok/init.lua"] = "error('the source ran')";
  PluginLoader l(NewMemFS(stale, &chunks), "embedded");
  ASSERT_FALSE(l.LoadPlugins());
  for (const auto& w : log_->Warnings()) EXPECT_THAT(w, ::testing::Not(HasSubstr("the source ran")));
}

TEST_F(Loader, TreeWarnings) {
  // A plain file at the root is no phase directory, so nothing loads and the closing warning names
  // the label.
  Load({{"README", "x"}});
  EXPECT_THAT(log_->Warnings(), ElementsAre("no valid test plugins found"));

  log_->Clear();
  // A file where a category directory belongs is passed over without a warning, while an ecosystem
  // directory without init.lua gets one. The valid third plug-in keeps the "no valid" warning
  // away.
  Load({{"discovery/linux/only-a-file", "x"},
        {"collection/linux/misc/nofile/notes.txt", "x"},
        {"collection/linux/misc/ok/init.lua", "function collect(p) end"}});
  EXPECT_THAT(log_->Warnings(), ElementsAre("[test] plugin collection/linux/misc/nofile is missing init.lua"));
  EXPECT_EQ(loader_->GetLoadedCollectionPlugins().size(), 1u);

  log_->Clear();
  EXPECT_THAT(LoadWarning("kestrix.get_platform()"),
              HasSubstr("[test] failed to load plugin collection/cross-platform/misc/demo: "));
  log_->Clear();
  // Here the script runs without error and the check of its function fails afterwards, so the
  // message says "create", not "load".
  EXPECT_EQ(LoadWarning("function collect() end"),
            "[test] failed to create plugin collection/cross-platform/misc/demo: plugin "
            "collection/cross-platform/misc/demo: collect expects 1 parameter(s), got 0");
}

TEST_F(Loader, EmptyDirectoriesOfADirTree) {
  testutil::TempDir dir;
  // An in-memory tree knows directories only through the files below them, so empty ones need a
  // real tree. Each mkdir makes one level, parents first.
  ASSERT_EQ(::mkdir((dir / "discovery").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "collection").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "collection/linux").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "collection/linux/misc").c_str(), 0755), 0);
  PluginLoader l(NewDirFS(dir.path()), "embedded");
  ASSERT_FALSE(l.LoadPlugins());
  EXPECT_THAT(log_->Warnings(),
              ElementsAre("[embedded] phase directory discovery is empty (no platform directories found)",
                          "[embedded] category directory collection/linux/misc is empty (no ecosystem directories found)",
                          "no valid embedded plugins found"));
}

TEST_F(Loader, UnreadableRootAndSeparateGlobals) {
  // An unreadable root is the case that returns an error instead of logging a warning.
  PluginLoader bad(NewDirFS("/nonexistent/kx"), "custom");
  Error err = bad.LoadPlugins();
  EXPECT_EQ(err.Message(), "custom plugin directory is not readable: open /nonexistent/kx: no such file or directory");

  // In a shared interpreter, the global set by a could reach b and trip its assert, leaving one
  // plug-in and a warning.
  auto& l = Load({{"collection/p/c/a/init.lua", "SHARED = 1 function collect(p) end"},
                  {"collection/p/c/b/init.lua", "assert(SHARED == nil) function collect(p) end"}});
  EXPECT_EQ(l.GetLoadedCollectionPlugins().size(), 2u);
  EXPECT_THAT(log_->Warnings(), IsEmpty());
  l.Close();
  l.Close();
  // Close leaves the plug-ins in the list but without an interpreter.
  EXPECT_EQ(l.GetLoadedCollectionPlugins()[0]->VM(), nullptr);
}

// Interpreters of a tree are made side by side; what the load logs and the
// plug-ins it keeps still come in the order of the walk.
TEST_F(Loader, ManyPluginsKeepTheOrderOfTheWalk) {
  std::map<std::string, std::string> files;
  std::vector<std::string> want, kept;
  for (int i = 0; i < 24; ++i) {
    // The leading zero makes name order equal number order: without it "p10" would sort before
    // "p2" and the expected lists would be wrong.
    std::string eco = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    std::string dir = "discovery/linux/misc/" + eco;
    // The four outcomes take turns, six of each in 24. They arise at different stages of loading,
    // so warnings written as they occur, not in walk order, would come out mixed up.
    switch (i % 4) {
      case 0:
        files[dir + "/init.lua"] = "function discover() return {} end";
        kept.push_back(eco);
        break;
      case 1:
        files[dir + "/init.lua"] = "error('broken " + eco + "')";
        want.push_back("[test] failed to load plugin discovery/linux/misc/" + eco + ": <string>:1: broken " + eco);
        break;
      case 2:
        files[dir + "/README"] = "no script";
        want.push_back("[test] plugin discovery/linux/misc/" + eco + " is missing init.lua");
        break;
      case 3:
        files[dir + "/init.lua"] = "x = 1";
        want.push_back("[test] failed to create plugin discovery/linux/misc/" + eco +
                       ": plugin discovery/linux/misc/" + eco + " missing required function: discover");
        break;
    }
  }
  // "zz" sorts after "misc", so this plug-in must be the last one kept. The extra .keep file must
  // not disturb it.
  files["discovery/linux/zz/empty/.keep"] = "";
  files["discovery/linux/zz/empty/init.lua"] = "function discover() return {} end";
  kept.push_back("empty");
  Load(files);
  EXPECT_EQ(log_->Warnings(), want);
  std::vector<std::string> got;
  for (const auto& p : loader_->GetLoadedDiscoveryPlugins()) got.push_back(p->Ecosystem());
  EXPECT_EQ(got, kept);
}

}  // namespace
}  // namespace kestrix::luaplugin::loader

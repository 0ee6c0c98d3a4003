/*
 * Checks the plug-ins at three levels. Manager tests load trees held in memory, drive the adapters
 * by hand and read findings from a BusTarget and messages from a log capture. PluginRun tests
 * write trees to disk, run the built program and read its exit status, output and JSON document.
 * EmbeddedTree tests compare the data built into the program with the repository and with a full
 * load. The logger and the default budgets are shared by the whole process, so a test that
 * replaces one puts it back.
 */
#include "internal/luaplugin/luaplugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "internal/artifacts/eventbus.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/embedded.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/plugintest.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::luaplugin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::kestrix::testutil::IsOk;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A target with a real event bus that keeps the findings pushed into it.
class BusTarget : public plugin::plugintest::HostTarget {
 public:
  std::shared_ptr<artifacts::EventBus> bus = artifacts::NewEventBus();
  std::vector<artifacts::PackageFindingPtr> found;
  std::vector<std::string> published;

  // Records the event before the bus delivers it, so published keeps the order of publishing even
  // if a handler publishes more. Two paths read "topic:[/a][/b]", one empty path "topic:[]" and no
  // path at all "topic:".
  void PublishEvent(const std::string& topic, const std::string& scanner, const std::vector<std::string>& paths,
                    const artifacts::PropertyList& props) override {
    std::string s = topic + ":";
    for (const auto& p : paths) s += "[" + p + "]";
    published.push_back(s);
    bus->Publish(topic, scanner, paths, props);
  }
  Error SubscribeTopic(const std::string& topic, artifacts::EventHandler h) override {
    return bus->Subscribe(topic, std::move(h));
  }
  void PushPackageFinding(const std::vector<artifacts::PackageFindingPtr>& f) override {
    found.insert(found.end(), f.begin(), f.end());
  }
};

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<testutil::LogCapture>();
    // Set before any load, so that what loading logs is captured too.
    logger::SetLogger(log_);
  }
  void TearDown() override {
    // Closed while the capture is still the logger, so nothing that closing logs goes elsewhere.
    mgr_.Close();
    logger::SetLogger(nullptr);
  }
  // Goes through LoadSources() to keep the real built-in tree out. The embedded source is passed
  // even when it is empty, the custom one only when it has files; the labels matter, since the
  // manager treats "embedded" and "custom" differently.
  Error Load(std::map<std::string, std::string> embedded, std::map<std::string, std::string> custom = {}) {
    std::vector<PluginSource> sources = {{"embedded", loader::NewMemFS(std::move(embedded))}};
    if (!custom.empty()) sources.push_back({"custom", loader::NewMemFS(std::move(custom))});
    return mgr_.LoadSources(sources);
  }
  std::shared_ptr<testutil::LogCapture> log_;
  PluginManager mgr_;
};

// Names no event of its own, so the files it finds go out under the default one made from its
// directory: lua:platform/category/ecosystem.
constexpr const char* kDiscover = "function discover() return kestrix.find_files_by_name({'demo.lock'}) end";

// Plug-in a takes event "ev" and scanner name "a". b fails on the event; d takes its default event
// lua:p/c/d and then fails on the name "a"; e fails on lua:p/c/d, which the skipped d still holds.
// One scanner is left. The collectors x and y may share the event "ev", because only collector
// names must be unique, and the custom x loses to the embedded one, which leaves two.
TEST_F(Manager, CollisionsKeepTheFirstClaimant) {
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the load
  // succeeded.
  ASSERT_FALSE(Load({{"discovery/p/c/a/init.lua", "function discover() return {} end function get_event_name() return 'ev' end"},
                     {"discovery/p/c/b/init.lua", "function discover() return {} end function get_event_name() return 'ev' end"},
                     {"discovery/p/c/d/init.lua", "function discover() return {} end function get_scanner_name() return 'a' end"},
                     {"discovery/p/c/e/init.lua", "function discover() return {} end function get_event_name() return 'lua:p/c/d' end"},
                     {"collection/p/c/x/init.lua", "function collect(p) end function subscribe_to_event() return 'ev' end"},
                     {"collection/p/c/y/init.lua", "function collect(p) end function subscribe_to_event() return 'ev' end"}},
                    {{"collection/p/c/x/init.lua", "function collect(p) end"}}));
  EXPECT_EQ(mgr_.scanners.size(), 1u);
  EXPECT_EQ(mgr_.collectors.size(), 2u);
  // The order is part of the check: all discovery plug-ins are settled before the first collection
  // plug-in, each kind in load order.
  EXPECT_THAT(log_->Warnings(),
              ElementsAre("[embedded:b] SKIPPED: discovery event name \"ev\" is already registered by [embedded:a]. Each "
                          "discovery plugin must have a unique event name. Rename get_event_name() in your plugin to use "
                          "a unique name.",
                          "[embedded:d] SKIPPED: scanner name \"a\" is already registered by [embedded:a]. Each discovery "
                          "plugin must have a unique scanner name. Rename get_scanner_name() in your plugin to use a "
                          "unique name.",
                          "[embedded:e] SKIPPED: discovery event name \"lua:p/c/d\" is already registered by "
                          "[embedded:d]. Each discovery plugin must have a unique event name. Rename get_event_name() in "
                          "your plugin to use a unique name.",
                          "[custom:x] SKIPPED: collector name \"x\" is already registered by [embedded:x]. Each "
                          "collection plugin must have a unique collector name. Rename get_collector_name() in your "
                          "plugin to use a unique name."));
}

TEST_F(Manager, SourcesAndGroups) {
  ASSERT_FALSE(Load({}, {{"discovery/p/extra-ecosystems/demo/init.lua", kDiscover}}));
  ASSERT_EQ(mgr_.scanners.size(), 1u);
  // "custom" stands last because the manager appends it once the adapter exists with its own
  // groups.
  EXPECT_THAT(mgr_.scanners[0]->GetFileScannerGroups(), ElementsAre("extra-ecosystems", "pkg-scanner", "custom"));
  // An empty built-in tree is no error. The second message is the manager's own, logged when a
  // source labelled "embedded" yields neither kind of plug-in.
  EXPECT_THAT(log_->Warnings(), ElementsAre("no valid embedded plugins found",
                                          "embedded Lua plugins were enabled, but none were found in the kestrix binary"));
  analyzers::MockAnalyzerRegistry reg;
  mgr_.RegisterWithRegistry(reg, false);
  // The counts are those of the adapters kept, not of the plug-ins found.
  EXPECT_THAT(log_->Infos(), ElementsAre("loaded 1 Lua discovery plugins and 0 collection plugins"));
}

TEST_F(Manager, AFailingSourceLeavesNothingOpen) {
  // The good source comes first, so that a loader is already open when the second one fails.
  std::vector<PluginSource> sources = {
      {"embedded", loader::NewMemFS({{"collection/p/c/x/init.lua", "function collect(p) end"}})},
      {"custom", loader::NewDirFS("/nonexistent/kx-plugins")}};
  Error err = mgr_.LoadSources(sources);
  // The text arrives without a prefix, since the manager wraps only the errors of the embedded
  // source.
  EXPECT_EQ(err.Message(),
            "custom plugin directory is not readable: open /nonexistent/kx-plugins: no such file or directory");
  EXPECT_THAT(mgr_.loaders, IsEmpty());
  // Empty because the adapters are built after the last source has loaded, which never happens
  // here.
  EXPECT_THAT(mgr_.collectors, IsEmpty());
  // SetupPlugins() passes on the same error and gives out no manager.
  auto r = SetupPlugins(false, "/nonexistent/kx-plugins", false, *std::make_shared<analyzers::MockAnalyzerRegistry>());
  EXPECT_THAT(r, ::kestrix::testutil::HasMessage("custom plugin directory is not readable: open /nonexistent/kx-plugins: no such file or directory"));
}

// Follows one scan from end to end: the scanner publishes, the bus calls the collectors, and their
// pushes arrive as findings. The demo collector pushes once from finalize(), the solo collector
// from collect(), so the two differ in whether a source path could be known and in the properties
// that name the scanner.
TEST_F(Manager, AdaptersPublishCollectAndPush) {
  ASSERT_FALSE(Load({{"discovery/p/c/demo/init.lua", R"~(
      function discover() return {"/a/demo.lock", "/b/demo.lock"} end
      function get_fileless_events() return {"solo", "lua:p/c/demo"} end)~"},
                     {"collection/p/c/demo/init.lua", R"~(
      seen = {}
      function collect(path) seen[#seen + 1] = path end
      function finalize()
        kestrix.push_package({name = "demo", version = tostring(#seen), purl_type = "generic", namespace = "acme",
          component_type = "application", hashes = {["SHA-1"] = string.rep("a", 40)},
          children = {{name = "kid", purl_type = "none", component_type = "library",
                       children = {{name = "grandkid", purl_type = "generic", component_type = "library"}}}}})
      end)~"},
                     {"collection/p/c/solo/init.lua", R"~(
      function subscribe_to_event() return "solo" end
      function collect(path)
        kestrix.push_package({name = "s", purl_type = "generic", component_type = "data", provenance = "registry",
                              version = "[" .. path .. "]"})
      end)~"}}));
  BusTarget t;
  // The target lives on the stack, so the pointer's deleter must do nothing.
  auto art = std::shared_ptr<artifacts::Artifact>(&t, [](artifacts::Artifact*) {});
  // The collectors come first, so that their subscriptions are in place when ScanFiles()
  // publishes.
  for (auto& c : mgr_.collectors) ASSERT_FALSE(c->Init(*art));
  ASSERT_EQ(mgr_.scanners.size(), 1u);
  ASSERT_FALSE(mgr_.scanners[0]->Init(*art, analyzers::FileListView(*art)));
  mgr_.scanners[0]->ScanFiles(*Context::Background(), {{"pelnor:quillan:sbom_generator:layer_diff_id", "sha256:1"}});
  // The plug-in lists its own event among the fileless ones, yet it goes out once, with its files.
  // The fileless "solo" goes out with a single empty path.
  EXPECT_THAT(t.published, ElementsAre("lua:p/c/demo:[/a/demo.lock][/b/demo.lock]", "solo:[]"));
  ASSERT_EQ(t.found.size(), 2u);
  const auto& demo = *t.found[0];
  // Version 2 is the number of paths seen: both collect() calls ran in the same interpreter, with
  // its globals kept, before finalize() pushed.
  EXPECT_EQ(packageurl::String(demo.GetPURL()), "pkg:generic/acme/demo@2");
  EXPECT_EQ(demo.GetScope(), "");
  EXPECT_EQ(demo.GetPropertyValue("pelnor:quillan:sbom_generator:source_file_scanner"), "demo");
  // The property handed to ScanFiles() travels with the event to the finding.
  EXPECT_EQ(demo.GetPropertyValue("pelnor:quillan:sbom_generator:layer_diff_id"), "sha256:1");
  // A push from finalize() belongs to no single file, so the path stays empty and the first
  // warning below is logged.
  EXPECT_EQ(demo.GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), "");
  ASSERT_EQ(demo.GetNestedPackages().size(), 1u);
  // The purl type "none" keeps the child as a package but leaves it without a purl.
  EXPECT_EQ(packageurl::String(demo.GetNestedPackages()[0]->GetPURL()), "");
  // The grandchild is kept as well; nesting that deep only brings the second warning below.
  ASSERT_EQ(demo.GetNestedPackages()[0]->GetNestedPackages().size(), 1u);
  const auto& solo = *t.found[1];
  // The plug-in puts the path between brackets, so "[]" shows that collect() was called with an
  // empty path.
  EXPECT_EQ(solo.GetVersion(), "[]");
  // Pushing with provenance "registry" moves the scanner's name from the file property to the
  // registry one.
  EXPECT_EQ(solo.GetPropertyValue("pelnor:quillan:sbom_generator:source_registry_scanner"), "demo");
  EXPECT_EQ(solo.GetPropertyValue("pelnor:quillan:sbom_generator:source_file_scanner"), "");
  EXPECT_THAT(log_->Warnings(), Contains(HasSubstr("pushed \"demo\" with no source path")));
  EXPECT_THAT(log_->Warnings(), Contains(HasSubstr("pushed \"demo\" with packages nested below its children")));
}

// Script errors on either side are logged and stay inside the adapter: Init() and ScanFiles()
// still return normally, and the custom collector, subscribed to the same event as the failing
// one, gets its finding through.
TEST_F(Manager, FailingPluginsAreWarnings) {
  ASSERT_FALSE(Load({{"discovery/p/c/demo/init.lua", "function discover() error('boom') end"},
                     {"collection/p/c/demo/init.lua", "function collect(p) error('bad ' .. p) end function finalize() end"}},
                    {{"collection/p/c/mine/init.lua", R"~(function subscribe_to_event() return "lua:p/c/demo" end
      function collect(p) kestrix.push_package({name = "m", purl_type = "generic", component_type = "file"}) end)~"}}));
  BusTarget t;
  auto art = std::shared_ptr<artifacts::Artifact>(&t, [](artifacts::Artifact*) {});
  for (auto& c : mgr_.collectors) ASSERT_FALSE(c->Init(*art));
  ASSERT_THAT(mgr_.scanners[0]->Init(*art, analyzers::FileListView(*art)), IsOk());
  mgr_.scanners[0]->ScanFiles(*Context::Background(), {});
  EXPECT_THAT(t.published, IsEmpty());
  // discover() failed and published nothing, so the test sends the event itself. Both collectors
  // listen to it, the embedded one by its default name and the custom one by naming it.
  t.PublishEvent("lua:p/c/demo", "x", {"/f"}, {});
  EXPECT_THAT(log_->Warnings(), Contains(HasSubstr("Lua discovery plugin demo failed: ")));
  EXPECT_THAT(log_->Warnings(), Contains(HasSubstr("Lua collection plugin demo failed for /f: ")));
  ASSERT_EQ(t.found.size(), 1u);
  EXPECT_EQ(t.found[0]->GetScope(), "optional");
  EXPECT_EQ(t.found[0]->GetPropertyValue("pelnor:quillan:sbom_generator:source_path"), "/f");
}

// A plug-in past a limit of its budget is warned about once, by name and
// limit, and not called again; the other plug-ins go on.
TEST_F(Manager, APluginPastItsBudgetIsNotCalledAgain) {
  auto saved = plugin::DefaultCallBudget();
  // One million instructions, 30 seconds and 8 MiB (8 << 20 = 8388608 bytes). The time is generous
  // so that one of the other two limits is reached first and the message does not depend on the
  // machine's speed.
  plugin::SetDefaultCallBudget({1'000'000, std::chrono::seconds(30), std::size_t{8} << 20});
  // spin reaches the instruction limit. The demo collector reaches the memory limit first: its
  // strings hold at least 65536 bytes each, so no more than 128 of them fit in 8388608 bytes,
  // which takes few instructions. Appending #t makes each string a different one.
  ASSERT_FALSE(Load({{"discovery/p/c/spin/init.lua", "function discover() while true do end end"},
                     {"discovery/p/c/demo/init.lua", "function discover() return {'/a', '/b', '/c'} end"},
                     {"collection/p/c/demo/init.lua", R"~(calls = 0
      function collect(p)
        calls = calls + 1
        local t = {} while true do t[#t + 1] = string.rep("x", 65536) .. #t end
      end)~"},
                     {"collection/p/c/fine/init.lua", R"~(function subscribe_to_event() return "lua:p/c/demo" end
      function collect(p) kestrix.push_package({name = "f" .. p, purl_type = "generic", component_type = "file"}) end)~"}}));
  // Put back at once: the plug-ins keep the limits they were loaded with, as the warnings below
  // show.
  plugin::SetDefaultCallBudget(saved);
  BusTarget t;
  auto art = std::shared_ptr<artifacts::Artifact>(&t, [](artifacts::Artifact*) {});
  for (auto& c : mgr_.collectors) ASSERT_FALSE(c->Init(*art));
  ASSERT_EQ(mgr_.scanners.size(), 2u);
  // The second round would call every plug-in again; one that has gone past its limit must stay
  // silent in it.
  for (int round = 0; round < 2; ++round) {
    for (auto& s : mgr_.scanners) {
      ASSERT_FALSE(s->Init(*art, analyzers::FileListView(*art)));
      s->ScanFiles(*Context::Background(), {});
    }
  }
  std::vector<std::string> over;
  for (const auto& w : log_->Warnings()) {
    if (w.find("limit") != std::string::npos) over.push_back(w);
  }
  // Exactly two entries: spin is not warned about again in round two, nor demo for /b and /c or
  // for the second event.
  EXPECT_THAT(over, UnorderedElementsAre("Lua discovery plugin spin failed: plugin call exceeded its instruction limit (1000000 "
                                "instructions); the plugin is not called again in this scan",
                                "Lua collection plugin demo failed for /a: plugin exceeded its memory limit (8388608 "
                                "bytes); the plugin is not called again in this scan"));
  // The collector fine gets three paths in each of two rounds, 2 * 3 = 6, although demo failed on
  // the same events.
  EXPECT_EQ(t.found.size(), 6u);
}

// What a call pushed before it ran past its budget never reaches the
// target, and the warning says so; the other collectors keep theirs.
TEST_F(Manager, WhatACallPushedIsDroppedWhenItGoesPastItsBudget) {
  auto saved = plugin::DefaultCallBudget();
  plugin::SetDefaultCallBudget({1'000'000, std::chrono::seconds(30), std::size_t{8} << 20});
  // demo makes three pushes and then loops until its instruction limit, so the packages exist at
  // the moment the call is ended.
  ASSERT_FALSE(Load({{"collection/p/c/demo/init.lua", R"~(
      function collect(p)
        for i = 1, 3 do kestrix.push_package({name = "early" .. i, purl_type = "generic", component_type = "file"}) end
        while true do end
      end)~"},
                     {"collection/p/c/fine/init.lua", R"~(function subscribe_to_event() return "lua:p/c/demo" end
      function collect(p) kestrix.push_package({name = "f" .. p, purl_type = "generic", component_type = "file"}) end)~"}}));
  plugin::SetDefaultCallBudget(saved);
  BusTarget t;
  for (auto& c : mgr_.collectors) ASSERT_FALSE(c->Init(t));
  t.PublishEvent("lua:p/c/demo", "x", {"/a", "/b"}, {});
  std::vector<std::string> names;
  for (const auto& f : t.found) names.push_back(f->GetName());
  // The collector fine answers for both paths. Nothing named early1 to early3 is here, and demo is
  // not called for /b after failing on /a.
  EXPECT_THAT(names, UnorderedElementsAre("f/a", "f/b"));
  EXPECT_THAT(log_->Warnings(),
              Contains("Lua collection plugin demo failed for /a: plugin call exceeded its instruction limit (1000000 "
                       "instructions); the 3 packages it pushed in that call are dropped; the plugin is not called "
                       "again in this scan"));
}

// The warnings about what a call pushed come with what is kept: none for
// what is dropped, and a long name cut short.
TEST_F(Manager, WarningsAboutDroppedPushesAreDroppedWithThem) {
  auto saved = plugin::DefaultCallBudget();
  plugin::SetDefaultCallBudget({1'000'000, std::chrono::seconds(30), std::size_t{8} << 20});
  // Both collectors push from finalize(), where there is no source path, so each kept push brings
  // a warning. late then loops until its limit, while kept returns with one package whose name is
  // 5000 characters long.
  ASSERT_FALSE(Load({{"collection/p/c/late/init.lua", R"~(function subscribe_to_event() return "feed" end
      function collect(p) end
      function finalize()
        for i = 1, 3 do kestrix.push_package({name = "early" .. i, purl_type = "generic", component_type = "file"}) end
        while true do end
      end)~"},
                     {"collection/p/c/kept/init.lua", R"~(function subscribe_to_event() return "feed" end
      function collect(p) end
      function finalize()
        kestrix.push_package({name = string.rep("k", 5000), purl_type = "generic", component_type = "file"})
      end)~"}}));
  plugin::SetDefaultCallBudget(saved);
  BusTarget t;
  for (auto& c : mgr_.collectors) ASSERT_FALSE(c->Init(t));
  // An event without paths still reaches finalize(), which is all that this test needs.
  t.PublishEvent("feed", "x", {}, {});
  ASSERT_EQ(t.found.size(), 1u);
  // Only the warning is shortened; the finding keeps its whole name.
  EXPECT_EQ(t.found[0]->GetName(), std::string(5000, 'k'));
  // The three dropped pushes had no source path either, but their warnings must have gone with
  // them.
  EXPECT_THAT(log_->Warnings(), Not(Contains(HasSubstr("early"))));
  // The name is cut after 120 characters, and its full length is added.
  EXPECT_THAT(log_->Warnings(), Contains(HasSubstr("Lua collection plugin kept pushed \"" + std::string(120, 'k') +
                                                   "... (5000 bytes)\" with no source path")));
  EXPECT_THAT(log_->Warnings(), Contains(HasSubstr("Lua collection plugin late: finalize() failed: plugin call exceeded "
                                                   "its instruction limit (1000000 instructions); the 3 packages it "
                                                   "pushed in that call are dropped")));
}

// Endless plug-ins one after another end when the scan's time for all
// plug-ins is spent; each is named, and the later ones do not start.
TEST_F(Manager, EndlessPluginsShareTheScansTime) {
  auto saved = plugin::DefaultScanTime();
  // The manager makes its scan budget during Load(), so the default has to be changed before that
  // call and can be put back right after it.
  plugin::SetDefaultScanTime(std::chrono::milliseconds(500));
  std::map<std::string, std::string> tree;
  for (const char* n : {"a", "b", "c", "d"}) tree[std::string("discovery/p/c/") + n + "/init.lua"] = "function discover() while true do end end";
  ASSERT_FALSE(Load(tree));
  plugin::SetDefaultScanTime(saved);
  BusTarget t;
  auto started = std::chrono::steady_clock::now();
  for (auto& s : mgr_.scanners) {
    ASSERT_FALSE(s->Init(t, analyzers::FileListView(t)));
    s->ScanFiles(*Context::Background(), {});
  }
  // Far above the 500ms budget, to leave room for a loaded machine; it fails if each plug-in is
  // given a long time of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The same message is expected for all four, whether the plug-in was stopped while running or
  // found the time already spent.
  for (const char* n : {"a", "b", "c", "d"}) {
    EXPECT_THAT(log_->Warnings(), Contains(std::string("Lua discovery plugin ") + n +
                                           " failed: plugins together exceeded their time budget for the scan "
                                           "(500ms); the plugin is not called again in this scan"));
  }
  // No call is in progress any more, and one ended by the scan's own time budget is not listed as
  // ended by the run's deadline.
  EXPECT_THAT(mgr_.RunningPlugins(), IsEmpty());
}

// The built program with plug-in trees written by the test.
class PluginRun : public testutil::ProgramRun {
 protected:
  PluginRun() : ProgramRun("kx-lua-e2e-") {}
  // Plug-ins go to P, scanned files to F and the result to s.json, all below the run's directory;
  // the command lines in the tests rely on these names.
  void Plugin(const std::string& rel, const std::string& src) { testutil::WriteFile((dir_ / "P" / rel).string(), src); }
  nlohmann::json Doc() {
    std::ifstream in(dir_ / "s.json");
    // With exceptions turned off, text that is no JSON gives a discarded value instead of ending
    // the test by a throw.
    return nlohmann::json::parse(in, nullptr, false);
  }
  std::vector<std::string> Purls() {
    std::vector<std::string> out;
    auto d = Doc();
    // A component without a purl adds an empty string, so the list is as long as the document's.
    for (const auto& c : d.value("components", nlohmann::json::array())) out.push_back(c.value("purl", ""));
    return out;
  }
  // The first component of that name, or null when there is none.
  nlohmann::json Component(const std::string& name) {
    auto doc = Doc();
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      if (c.value("name", "") == name) return c;
    }
    return nullptr;
  }
};

// Has no subscribe_to_event(), so it waits for the default event of the discovery plug-in with the
// same platform, category and ecosystem. The tests therefore write the two into matching
// directories.
const char* kDemoCollector = R"~(function collect(path)
  kestrix.push_package({name="demo", version="1.0", namespace="acme", purl_type="generic",
                        component_type=kestrix.component_types.APPLICATION})
end)~";

TEST_F(PluginRun, DirectoryScanWithAPluginTree) {
  if (IsSkipped()) return;
  Plugin("discovery/cross-platform/extra-ecosystems/demo/init.lua", kDiscover);
  Plugin("collection/cross-platform/extra-ecosystems/demo/init.lua", kDemoCollector);
  testutil::WriteFile((dir_ / "F/demo.lock").string(), "x");
  ASSERT_EQ(Run("directory --path F --plugin-dir P --enable-debug-props -o s.json"), 0) << Logs();
  EXPECT_THAT(Purls(), Contains("pkg:generic/acme/demo@1.0"));
  auto c = Component("demo");
  std::map<std::string, std::string> props;
  // Put into a map so that an absent property reads as an empty string and fails its comparison
  // below.
  for (const auto& p : c["properties"]) props[p.value("name", "")] = p.value("value", "");
  EXPECT_EQ(props["pelnor:quillan:sbom_generator:source_file_scanner"], "demo");
  EXPECT_EQ(props["pelnor:quillan:sbom_generator:source_package_collector"], "demo");
  // Only the end is compared, so the check does not depend on how the program writes the start of
  // the path.
  EXPECT_THAT(props["pelnor:quillan:sbom_generator:source_path"], HasSubstr("F/demo.lock"));
  EXPECT_EQ(c.value("scope", ""), "optional");

  ASSERT_EQ(Run("list-scanners --plugin-dir P"), 0);
  EXPECT_THAT(last_.out, HasSubstr("| demo "));
  // A plug-in directory that cannot be read ends the run with status 1, while a broken plug-in
  // inside a readable one is only a warning, as the next test shows.
  EXPECT_EQ(Run("directory --path F --plugin-dir /no/such/dir"), 1);
  EXPECT_THAT(last_.err, HasSubstr("[InvalidClientConfig]: failed to load Lua plugins: custom plugin directory is not "
                                   "readable: open /no/such/dir: no such file or directory"));
}

TEST_F(PluginRun, SandboxAndLoadWarnings) {
  if (IsSkipped()) return;
  // The asserts run while the file is loaded: if one of these globals were still there, the load
  // would fail and the log would name the plug-in's directory.
  Plugin("discovery/p/c/a/init.lua", R"~(
    for _, n in ipairs({"io","os","debug","dofile","loadfile","loadstring","load","coroutine"}) do assert(_G[n] == nil) end
    assert(string.dump == nil and package.loadlib == nil)
    function discover() return {} end function get_event_name() return "same" end)~");
  Plugin("discovery/p/c/b/init.lua", "function discover() return {} end function get_event_name() return 'same' end");
  // Refused at load, because discover() must take no parameter.
  Plugin("discovery/p/c/c/init.lua", "function discover(x) return {} end");
  // The require call fails while the file is loading, before collect() is defined.
  Plugin("collection/p/c/d/init.lua", "require('../x') function collect(p) end");
  testutil::WriteFile((dir_ / "F/x").string(), "x");
  // None of the refused plug-ins changes the exit status.
  ASSERT_EQ(Run("directory --path F --plugin-dir P -o s.json"), 0) << Logs();
  // Plug-in a appears in the message about b only as [custom:a], so its directory in the output
  // would mean that it failed to load.
  EXPECT_THAT(last_.err, Not(HasSubstr("p/c/a")));
  // The backslashes are part of the expected text: the program's log writes the quotes around the
  // name escaped.
  EXPECT_THAT(last_.err, HasSubstr("[custom:b] SKIPPED: discovery event name \\\"same\\\" is already registered by "
                                   "[custom:a]."));
  EXPECT_THAT(last_.err, HasSubstr("plugin discovery/p/c/c: discover expects 0 parameter(s), got 1"));
  EXPECT_THAT(last_.err, HasSubstr("module '../x' escapes the plugin directory"));
}

// Carries results of the host functions out of the program: each value becomes the version of a
// package named after the check, so it can be read from the document.
TEST_F(PluginRun, CollectorResultsOnRealFiles) {
  if (IsSkipped()) return;
  Plugin("discovery/p/c/demo/init.lua", "function discover() return kestrix.find_files_by_name({'demo.lock'}) end");
  // push() takes a value and an error, as the host functions return them, and writes the error
  // when the value is nil. Refusals can thus be checked the same way as results.
  Plugin("collection/p/c/demo/init.lua", R"~(
    local function push(name, v, err) kestrix.push_package({name=name, version=tostring(v or err), purl_type="generic",
                                                             component_type="data", provenance="registry"}) end
    function collect(path)
      push("passwd", kestrix.read_file("/etc/passwd"))
      push("sha", kestrix.hash("abc", kestrix.hash_algorithms.SHA256))
      push("xml", kestrix.xml_decode('<a x="1">hi<b/>there</a>')._text)
      push("re", kestrix.regex_replace("release 1.2", "(\\d+)\\.(\\d+)", "$2.$1"))
      push("reg", kestrix.registry_open_key("SOFTWARE\\Microsoft"))
      push("bin", kestrix.search_binary(path, "x"))
    end)~");
  // A shell script rather than an executable, so that search_binary() has a file whose type it
  // must refuse.
  testutil::WriteFile((dir_ / "F/demo.lock").string(), "#!/bin/sh\necho x\n");
  ASSERT_EQ(Run("directory --path F --plugin-dir P -o s.json"), 0) << Logs();
  std::map<std::string, std::string> got;
  auto doc = Doc();
  for (const auto& c : doc["components"]) got[c.value("name", "")] = c.value("version", "");
  // The file exists on the host but lies outside F, the directory being scanned.
  EXPECT_EQ(got["passwd"], "path resolves outside the artifact");
  // The published SHA-256 test value for "abc".
  EXPECT_EQ(got["sha"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The text before and after the empty element b is joined: "hi" and "there".
  EXPECT_EQ(got["xml"], "hithere");
  // The groups are swapped, so 1.2 becomes 2.1 and the text before it stays.
  EXPECT_EQ(got["re"], "release 2.1");
  EXPECT_EQ(got["reg"], "registry is not supported on this platform");
  EXPECT_EQ(got["bin"], "unsupported binary type");
}

// The built-in plug-ins take part in a scan; a file over the read cap gives
// no version from a partial read, and the log says why.
TEST_F(PluginRun, BuiltInPluginsAndTheReadCap) {
  if (IsSkipped()) return;
  // This file is 55 bytes long (9 + 26 + 20) and the header below is 42, so the cap of 45 in the
  // second run refuses this one and lets the other through.
  testutil::WriteFile((dir_ / "F/usr/local/go/VERSION").string(), "go1.20.4\ntime 2023-04-26T21:44:43Z\nplus some more text\n");
  // The hexadecimal number splits into 1, 01, 01, 17 and f; the expected version 1.1.1 is made of
  // the first three.
  testutil::WriteFile((dir_ / "F/openssl/opensslv.h").string(), "#define OPENSSL_VERSION_NUMBER 0x1010117f\n");
  ASSERT_EQ(Run("directory --path F --scanners extra-ecosystems -o s.json"), 0) << Logs();
  EXPECT_THAT(Purls(), Contains("pkg:generic/go@1.20.4"));
  EXPECT_THAT(Purls(), Contains("pkg:generic/openssl/openssl@1.1.1"));
  // Counts the built-in discovery plug-ins that became scanners, so adding or removing one means
  // changing this number.
  EXPECT_THAT(last_.out, HasSubstr("loaded 50 Lua discovery plugins"));

  ASSERT_EQ(Run("directory --path F --scanners extra-ecosystems --max-read-file-size 45 -o s.json"), 0) << Logs();
  // The version stands in the first line, well below the cap, but a file over the cap must give
  // nothing at all.
  EXPECT_THAT(Purls(), Not(Contains("pkg:generic/go@1.20.4")));
  EXPECT_THAT(Purls(), Contains("pkg:generic/openssl/openssl@1.1.1"));
  EXPECT_THAT(last_.err, HasSubstr("[embedded:go-toolchain] failed to read "));
  EXPECT_THAT(last_.err, HasSubstr("over the read cap of 45 bytes"));
}

// Without -t, a plug-in that loops or keeps allocating ends at its budget
// and the scan's document holds everything else.
TEST_F(PluginRun, EndlessPluginsEndAtTheirBudgets) {
  if (IsSkipped()) return;
  Plugin("discovery/p/c/spin/init.lua", "function discover() while true do end end");
  // Each string is about 1 MiB and a different one, so memory runs out long before the
  // instructions do.
  Plugin("discovery/p/c/hog/init.lua",
         "function discover() local t = {} while true do t[#t + 1] = string.rep('x', 1048576) .. #t end end");
  Plugin("discovery/cross-platform/extra-ecosystems/demo/init.lua", kDiscover);
  Plugin("collection/cross-platform/extra-ecosystems/demo/init.lua", kDemoCollector);
  testutil::WriteFile((dir_ / "F/demo.lock").string(), "x");
  // Read by the program's own npm support and not by a plug-in, to show that native results
  // survive too.
  testutil::WriteFile((dir_ / "F/package-lock.json").string(),
                      R"({"name":"app","lockfileVersion":3,"packages":{"":{"name":"app"},)"
                      R"("node_modules/left-pad":{"version":"1.3.0"}}})");
  // Status 0: plug-ins stopped by their own budgets do not make the scan fail, unlike the run's
  // timeout in a later test.
  ASSERT_EQ(Run("directory --path F --plugin-dir P -o s.json"), 0) << Logs();
  // The instruction limit, or on a loaded machine the time limit.
  EXPECT_THAT(last_.err, HasSubstr("Lua discovery plugin spin failed: plugin call exceeded its "));
  EXPECT_THAT(last_.err, HasSubstr("Lua discovery plugin hog failed: plugin exceeded its memory limit"));
  EXPECT_THAT(Purls(), Contains("pkg:generic/acme/demo@1.0"));
  EXPECT_THAT(Purls(), Contains("pkg:npm/left-pad@1.3.0"));
}

// Debian's own layout: the expected file is a link (catalina.jar,
// redis-server), the version is in a library (node), the folder carries the
// version (go-1.19); and directories named php are no candidates.
TEST_F(PluginRun, BuiltInPluginsOnDebiansLayout) {
  if (IsSkipped()) return;
  if (!testutil::HaveTool("zip") || !testutil::HaveTool("gcc")) GTEST_SKIP() << "zip or gcc is not installed";
  namespace fs = std::filesystem;
  fs::path f = dir_ / "F";
  // The version runs straight into another number, 7.0.15 and then 1727193600, and the rule has to
  // stop at the right digit. The NUL bytes are added as characters, since a plain literal would
  // end at the first one.
  testutil::WriteFile((f / "usr/bin/redis-check-rdb").string(), std::string("x") + '\0' + "7.0.151727193600" + '\0');
  fs::create_symlink("redis-check-rdb", f / "usr/bin/redis-server");
  // The version comes from this manifest. catalina.jar links to ../../java/tomcat10-catalina.jar,
  // which links to the real archive, so two links have to be followed to reach it.
  testutil::WriteFile((dir_ / "jar/META-INF/MANIFEST.MF").string(), "Manifest-Version: 1.0\nImplementation-Version: 10.1.60\n");
  fs::create_directories(f / "usr/share/java");
  ASSERT_EQ(testutil::Sh("cd " + testutil::ShellQuote((dir_ / "jar").string()) + " && zip -q -r " +
                         testutil::ShellQuote((f / "usr/share/java/tomcat10-catalina-10.1.60.jar").string()) + " META-INF"),
            0);
  fs::create_symlink("tomcat10-catalina-10.1.60.jar", f / "usr/share/java/tomcat10-catalina.jar");
  fs::create_directories(f / "usr/share/tomcat10/lib");
  fs::create_symlink("../../java/tomcat10-catalina.jar", f / "usr/share/tomcat10/lib/catalina.jar");
  testutil::WriteFile((f / "usr/lib/go-1.19/VERSION").string(), "go1.19.8");
  // A launcher that names its library, and the library that holds the version.
  testutil::WriteFile((f / "usr/bin/node").string(), std::string("launcher needs libnode.so.108") + '\0');
  // Compiled into a real shared library, so the version is found as a string in its data.
  testutil::WriteFile((dir_ / "src/lib.c").string(), "const char v[] = \"node.js/v18.20.4\";\n");
  fs::create_directories(f / "usr/lib/x86_64-linux-gnu");
  ASSERT_EQ(testutil::Sh("gcc -shared -fPIC -o " + testutil::ShellQuote((f / "usr/lib/x86_64-linux-gnu/libnode.so.108").string()) +
                         " " + testutil::ShellQuote((dir_ / "src/lib.c").string())),
            0);
  // Directories where a rule might expect a php file. Taking one for a binary would log the
  // message that the last check rules out.
  fs::create_directories(f / "etc/php/8.2");
  fs::create_directories(f / "usr/lib/php");
  ASSERT_EQ(Run("directory --path F --scanners extra-ecosystems -o s.json"), 0) << Logs();
  EXPECT_THAT(Purls(), Contains("pkg:generic/redis/redis-server@7.0.15?distro=unknown"));
  EXPECT_THAT(Purls(), Contains("pkg:generic/apache/tomcat@10.1.60?distro=unknown"));
  EXPECT_THAT(Purls(), Contains("pkg:generic/go@1.19.8"));
  EXPECT_THAT(Purls(), Contains("pkg:generic/nodejs/node@18.20.4"));
  EXPECT_THAT(last_.err, Not(HasSubstr("unsupported binary type")));
}

TEST_F(PluginRun, ALoopingPluginEndsWithTheTimeout) {
  if (IsSkipped()) return;
  Plugin("discovery/p/c/loop/init.lua", "function discover() while true do end end");
  testutil::WriteFile((dir_ / "F/x").string(), "x");
  // Two seconds for the whole run. Running out of them ends it with status 1, while a plug-in's
  // own budget only ends the plug-in.
  EXPECT_EQ(Run("directory --path F --plugin-dir P -t 2 -o s.json"), 1);
  EXPECT_THAT(last_.err, HasSubstr("TimeLimitExceeded"));
  // The last line names the plug-in the time ran out in.
  EXPECT_THAT(last_.err, HasSubstr("time limit exceeded while analyzing artifact; Lua plugin [custom:loop] discover() "
                                   "was running"));
}

// Plug-ins that go past their budget in every other way than time: a
// pattern that backtracks inside one C call, a finaliser that never
// returns, thousands of open handles, huge and countless pushes. Each ends
// at its budget with a warning that names it; the scan ends, with the
// other plug-ins' and the native collectors' components, and a small
// document.
TEST_F(PluginRun, PluginsCannotEscapeTheirBudgets) {
  if (IsSkipped()) return;
  // Four lazy captures over 20000 letters with no b to end on: the ways to split the text grow at
  // least with the fourth power of its length, all inside a single string.find().
  Plugin("discovery/p/c/pattern/init.lua",
         "function discover() return {string.find(string.rep('a', 20000), '(.-)(.-)(.-)(.-)b')} end");
  // Tries both ways to a finaliser: newproxy, where this Lua has it, and the metatable of a file
  // handle, where that can be reached. The global kept holds the handle until the interpreter is
  // closed. No warning is expected of this plug-in below; what counts is that the run ends.
  Plugin("discovery/p/c/finalizer/init.lua", R"~(
    local spin = function() while true do end end
    if newproxy then getmetatable(newproxy(true)).__gc = spin end
    function discover()
      local h = kestrix.open_file(kestrix.find_files_by_name({'demo.lock'})[1])
      local mt = getmetatable(h)
      if type(mt) == "table" then mt.__gc = spin end
      kept = h
      return {}
    end)~");
  // The global table keeps the handles from being collected, so 20000 of them stay open at once
  // unless something stops the plug-in.
  Plugin("discovery/p/c/handles/init.lua", R"~(
    kept = {}
    function discover()
      local f = kestrix.find_files_by_name({'demo.lock'})[1]
      for i = 1, 20000 do kept[#kept + 1] = kestrix.open_file(f) end
      return {}
    end)~");
  // Each name is exactly 1 MiB (1048575 + 1 characters), so at most 256 of the 3000 fit into the
  // limit of 268435456 bytes.
  Plugin("collection/p/c/bignames/init.lua", R"~(function subscribe_to_event() return "lua:cross-platform/extra-ecosystems/demo" end
    function collect(p)
      for i = 1, 3000 do
        kestrix.push_package({name = string.rep("n", 1048575) .. (i % 10), purl_type = "generic", component_type = "file"})
      end
    end)~");
  // Two million small pushes, twenty times the limit of 100000 packages, to reach the count before
  // the memory.
  Plugin("collection/p/c/many/init.lua", R"~(function subscribe_to_event() return "lua:cross-platform/extra-ecosystems/demo" end
    function collect(p)
      for i = 1, 2000000 do kestrix.push_package({name = "m" .. i, purl_type = "generic", component_type = "file"}) end
    end)~");
  Plugin("discovery/cross-platform/extra-ecosystems/demo/init.lua", kDiscover);
  Plugin("collection/cross-platform/extra-ecosystems/demo/init.lua", kDemoCollector);
  testutil::WriteFile((dir_ / "F/demo.lock").string(), "x");
  // Each lock file names a package of its own, dep0 to dep59, so a single file left unread shows
  // up as an absent purl.
  constexpr int kLocks = 60;
  for (int i = 0; i < kLocks; ++i) {
    testutil::WriteFile((dir_ / ("F/app" + std::to_string(i) + "/package-lock.json")).string(),
                        R"({"name":"app","lockfileVersion":3,"packages":{"":{"name":"app"},)"
                        R"("node_modules/dep)" + std::to_string(i) + R"(":{"version":"1.0.0"}}})");
  }
  // Few descriptors, so that handles a plug-in keeps would starve the native readers.
  ASSERT_EQ(Run("directory --path F --plugin-dir P -o s.json", "ulimit -n 256 && "), 0) << Logs();
  // The text stops before naming the limit, since either the time or the instructions may run out
  // first.
  EXPECT_THAT(last_.err, HasSubstr("Lua discovery plugin pattern failed: plugin call exceeded its "));
  EXPECT_THAT(last_.err, HasSubstr("Lua collection plugin bignames failed for "));
  EXPECT_THAT(last_.err, HasSubstr("plugin exceeded its memory limit (268435456 bytes); the "));
  EXPECT_THAT(last_.err, HasSubstr("Lua collection plugin many failed for "));
  // All 100000 packages pushed up to the limit are dropped, not only the one that went past it.
  EXPECT_THAT(last_.err, HasSubstr("plugin pushed more packages than its limit (100000 packages); the 100000 packages "
                                   "it pushed in that call are dropped"));
  EXPECT_THAT(last_.err, Not(HasSubstr("too many open files")));
  auto purls = Purls();
  EXPECT_THAT(purls, Contains("pkg:generic/acme/demo@1.0"));
  for (int i = 0; i < kLocks; ++i) EXPECT_THAT(purls, Contains("pkg:npm/dep" + std::to_string(i) + "@1.0.0")) << i;
  // Less than 1 MiB: a single one of the names pushed by bignames would already break this.
  EXPECT_LT(std::filesystem::file_size(dir_ / "s.json"), 1u << 20);
}

// A named pipe where the built-in rules look for a jar (they take what is
// no regular file for a link) is refused, not opened: the scan ends.
TEST_F(PluginRun, ANamedPipeInATomcatTreeIsNotRead) {
  if (IsSkipped()) return;
  std::filesystem::create_directories(dir_ / "F/usr/share/tomcat10/lib");
  // Opening a pipe for reading waits for a writer, and none ever comes, so a scan that opened this
  // one would hang.
  ASSERT_EQ(::mkfifo((dir_ / "F/usr/share/tomcat10/lib/catalina.jar").c_str(), 0644), 0);
  std::filesystem::create_directories(dir_ / "F/usr/bin");
  // The same trap under the redis name, beside a regular file that the redis rule may read.
  ASSERT_EQ(::mkfifo((dir_ / "F/usr/bin/redis-server").c_str(), 0644), 0);
  testutil::WriteFile((dir_ / "F/usr/bin/redis-check-rdb").string(), "x");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run("directory --path F --scanners extra-ecosystems -o s.json"), 0) << Logs();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // A document that does not parse is no object, so this also shows that the output was written
  // completely.
  EXPECT_TRUE(Doc().is_object());
}

// The program carries the repository's plug-in tree, fixtures left out, and
// every plug-in in it loads.
TEST(EmbeddedTree, IsTheRepositoryTreeWithoutFixturesAndEveryPluginLoads) {
  namespace fs = std::filesystem;
  std::set<std::string> want;
  std::size_t discovery = 0, collection = 0;
  for (const char* phase : {"discovery", "collection"}) {
    fs::path root = fs::path(KX_SOURCE_DIR) / phase;
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), KX_SOURCE_DIR).generic_string();
      // Directories are passed over, and so is everything below a _testdata directory.
      if (rel.find("/_testdata") != std::string::npos || !e.is_regular_file()) continue;
      want.insert(rel);
      // Four slashes mark a plug-in's own init.lua, the same rule as in ChunkNameOf(); one at
      // another depth is a module. The conditional picks the counter itself, so the increment
      // reaches the right one.
      if (e.path().filename() == "init.lua" && std::count(rel.begin(), rel.end(), '/') == 4) {
        (std::string(phase) == "discovery" ? discovery : collection)++;
      }
    }
  }
  std::set<std::string> got;
  for (const auto& f : EmbeddedFiles()) got.insert(std::string(f.Path));
  // Equal in both directions: a file added to the repository but not built in fails here, and so
  // does one built in that is gone from it.
  EXPECT_EQ(got, want);
  // Every Lua file but the test scripts is carried compiled, under the name
  // the loader compiles it with.
  std::set<std::string> wantChunks, gotChunks;
  for (const auto& p : want) {
    if (p.ends_with(".lua") && !p.ends_with("_test.lua")) wantChunks.insert(p);
  }
  for (const auto& [path, chunk] : EmbeddedChunks()) {
    gotChunks.insert(path);
    EXPECT_EQ(chunk.ChunkName, loader::ChunkNameOf(path)) << path;
  }
  // The build step leaves out a file that does not compile, so this equality also shows that all
  // of these do.
  EXPECT_EQ(gotChunks, wantChunks);

  auto log = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(log);
  loader::PluginLoader l(EmbeddedTree(), "embedded");
  ASSERT_FALSE(l.LoadPlugins());
  // A plug-in that is refused brings a warning rather than an error, so the result of
  // LoadPlugins() alone would not be enough.
  EXPECT_THAT(log->Warnings(), IsEmpty());
  EXPECT_EQ(l.GetLoadedDiscoveryPlugins().size(), discovery);
  EXPECT_EQ(l.GetLoadedCollectionPlugins().size(), collection);
  l.Close();
  logger::SetLogger(nullptr);
}

// The built-in collectors wait for their first event with what the build
// recorded of them: that record must be what loading each one reads.
TEST(EmbeddedTree, RecordedCollectorsAreWhatAFullLoadReads) {
  auto log = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(log);
  std::map<std::string, std::string> files;
  for (const auto& f : EmbeddedFiles()) files.emplace(std::string(f.Path), std::string(f.Data));
  // Given the bytecode but no records, so each plug-in is run to learn its event and name. The
  // embedded tree below carries the records as well.
  loader::PluginLoader full(loader::NewMemFS(files, &EmbeddedChunks()), "embedded");
  ASSERT_FALSE(full.LoadPlugins());
  loader::PluginLoader deferred(EmbeddedTree(), "embedded");
  ASSERT_FALSE(deferred.LoadPlugins());
  EXPECT_THAT(log->Warnings(), IsEmpty());

  std::map<std::string, std::pair<std::string, std::string>> read;
  std::vector<std::string> order;
  for (const auto& p : full.GetLoadedCollectionPlugins()) {
    std::string dir = "collection/" + p->Platform() + "/" + p->Category() + "/" + p->Ecosystem();
    auto event = p->GetSubscribedEvent();
    auto name = p->GetCollectorName();
    ASSERT_TRUE(event.ok() && name.ok()) << dir;
    read[dir] = {*event, *name};
    order.push_back(dir);
  }
  std::map<std::string, std::pair<std::string, std::string>> recorded;
  for (const auto& [dir, r] : EmbeddedCollectors()) recorded[dir] = {std::string(r.Event), std::string(r.Name)};
  // The build step writes empty tables when loading the tree logs or fails, and that shows up here
  // as well.
  EXPECT_EQ(recorded, read);

  // Same plug-ins in the same order, named alike, each making a working
  // interpreter when first used.
  const auto& late = deferred.GetLoadedCollectionPlugins();
  ASSERT_EQ(late.size(), order.size());
  // Compared by position, because load order decides which plug-in wins a name.
  for (std::size_t i = 0; i < late.size(); ++i) {
    const auto& p = late[i];
    std::string dir = "collection/" + p->Platform() + "/" + p->Category() + "/" + p->Ecosystem();
    EXPECT_EQ(dir, order[i]);
    // Asked before VM() below, so the answer comes from the record.
    EXPECT_EQ(*p->GetSubscribedEvent(), read[dir].first) << dir;
    EXPECT_EQ(*p->GetCollectorName(), read[dir].second) << dir;
    lua_State* vm = p->VM();
    ASSERT_NE(vm, nullptr) << dir;
    EXPECT_FALSE(plugin::validateLuaFunction(vm, "collect", 1, dir)) << dir;
  }
  EXPECT_THAT(log->Warnings(), IsEmpty());
  full.Close();
  deferred.Close();
  logger::SetLogger(nullptr);
}

}  // namespace
}  // namespace kestrix::luaplugin

namespace kestrix::luaplugin {
namespace {

// The built-in scanners wait for an interpreter with what the build recorded
// of them: the record must be what recording a full load gives now, and the
// scanners must publish and log what fully loaded ones do, making an
// interpreter only where a target answers otherwise.
TEST(EmbeddedTree, RecordedScannersAreWhatAFullLoadAsksAndFinds) {
  auto log = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(log);
  std::map<std::string, std::string> files;
  for (const auto& f : EmbeddedFiles()) files.emplace(std::string(f.Path), std::string(f.Data));
  auto dirOf = [](const plugin::DiscoveryPlugin& p) {
    return "discovery/" + p.Platform() + "/" + p.Category() + "/" + p.Ecosystem();
  };
  {
    // Recording puts questions to the plug-ins, so it has a loader of its own; the full loader
    // compared further down starts unused.
    loader::PluginLoader again(loader::NewMemFS(files, &EmbeddedChunks()), "embedded");
    ASSERT_FALSE(again.LoadPlugins());
    EXPECT_EQ(EmbeddedScanners().size(), again.GetLoadedDiscoveryPlugins().size());
    for (const auto& p : again.GetLoadedDiscoveryPlugins()) {
      auto rec = plugin::RecordDiscovery(*p);
      ASSERT_TRUE(rec.ok()) << dirOf(*p) << ": " << rec.error().Message();
      auto it = EmbeddedScanners().find(dirOf(*p));
      // Has to end the test here, since the next line reads through the iterator.
      ASSERT_NE(it, EmbeddedScanners().end()) << dirOf(*p);
      EXPECT_TRUE(loader::ToDiscoveryRecord(it->second) == *rec) << dirOf(*p);
    }
  }

  loader::PluginLoader full(loader::NewMemFS(files, &EmbeddedChunks()), "embedded");
  loader::PluginLoader deferred(EmbeddedTree(), "embedded");
  ASSERT_FALSE(full.LoadPlugins());
  ASSERT_FALSE(deferred.LoadPlugins());
  // No line at any level, not only no warnings: the build step drops its records if loading logs
  // anything.
  EXPECT_THAT(log->Lines(), IsEmpty());
  struct pass {
    std::vector<std::shared_ptr<LuaFileScanner>> scanners;
    std::vector<std::string> names;
  };
  // Makes the scanners as the manager does, with one shared selection for each pass, but without
  // settling collisions. All that a scanner says of itself goes into one string, so a difference
  // in any part shows in a single comparison.
  auto scannersOf = [&](const loader::PluginLoader& l) {
    pass out;
    auto selection = std::make_shared<plugin::SharedSelection>();
    for (const auto& p : l.GetLoadedDiscoveryPlugins()) {
      auto s = NewLuaFileScanner(p, selection);
      EXPECT_TRUE(s.ok()) << dirOf(*p);
      if (!s.ok()) continue;
      out.scanners.push_back(*s);
      std::string groups;
      for (const auto& g : (*s)->GetFileScannerGroups()) groups += "[" + g + "]";
      out.names.push_back(dirOf(*p) + " " + (*s)->GetEventName() + " " + (*s)->GetFileScannerName() + " " +
                          (*s)->GetFileScannerDescription() + " " + groups + " " +
                          ((*p).HasLocalhostScanPaths() ? "localhost" : ""));
    }
    return out;
  };
  pass a = scannersOf(full), b = scannersOf(deferred);
  EXPECT_EQ(b.names, a.names);
  // Counts the deferred plug-ins that have an interpreter by now. The number never falls during
  // the test.
  auto made = [&] {
    int n = 0;
    for (const auto& p : deferred.GetLoadedDiscoveryPlugins()) n += p->Made() ? 1 : 0;
    return n;
  };
  // Making the scanners and asking for their names, groups and descriptions was answered from the
  // records alone.
  EXPECT_EQ(made(), 0);

  // someMade says both that events are published and that interpreters are made. Since made()
  // counts over all targets so far, the one that makes them has to stay last.
  struct target {
    const char* name;
    std::string platform;
    std::vector<std::string> files;
    bool someMade;
  } targets[] = {
      {"empty", "linux", {}, false},
      {"nothing the plug-ins want", "linux", {"/etc/hosts", "/srv/a.txt", "/srv/b/c.py"}, false},
      {"many hits",
       "windows",
       {"/usr/bin/node", "/opt/x/resources/app/package.json", "/srv/wp-content/themes/t/style.css",
        "/srv/wp-content/plugins/p/readme.txt", "/usr/lib/jvm/java-17/release", "/opt/tomcat/lib/catalina.jar",
        "/opt/c/lib/apache-cassandra-4.1.3.jar", "/p/.claude/skills/s/SKILL.md", "/usr/include/curl/curlver.h",
        "/usr/bin/curl", "/usr/local/go/VERSION", "/h/hub/models--a--b/snapshots/0123456789abcdef0123456789abcdef01234567",
        "/C/Program Files/Microsoft Office/root/Office16/WINWORD.EXE"},
       true},
  };
  for (const auto& t : targets) {
    std::vector<std::string> published[2], logged[2];
    int i = 0;
    // Index 0 is the full pass and index 1 the deferred one. Each gets a new target and a new
    // capture, so nothing of one shows up in the other.
    for (pass* p : {&a, &b}) {
      auto capture = std::make_shared<testutil::LogCapture>();
      logger::SetLogger(capture);
      BusTarget art;
      art.Platform = t.platform;
      art.Files = artifacts::FileList(t.files);
      for (const auto& s : p->scanners) ASSERT_FALSE(s->Init(art, analyzers::FileListView(art)));
      for (const auto& s : p->scanners) s->ScanFiles(*Context::Background(), {});
      published[i] = art.published;
      logged[i] = capture->Lines();
      ++i;
    }
    EXPECT_EQ(published[1], published[0]) << t.name;
    EXPECT_EQ(published[0].empty(), !t.someMade) << t.name;
    EXPECT_EQ(logged[1], logged[0]) << t.name;
    EXPECT_EQ(made() > 0, t.someMade) << t.name;
    if (!t.someMade) {
      EXPECT_EQ(made(), 0) << t.name;
    }
  }
  EXPECT_GT(made(), 0);
  // Fewer than all: even with many hits, a plug-in whose files are not among them is served by its
  // record.
  EXPECT_LT(made(), static_cast<int>(deferred.GetLoadedDiscoveryPlugins().size()));
  logger::SetLogger(nullptr);
  full.Close();
  deferred.Close();
}

}  // namespace
}  // namespace kestrix::luaplugin

/*
 * Tests the value text, the recording of discovery plug-ins and the deferred plug-ins built from
 * such records. The main check scans a deferred plug-in and a fully loaded one made from the same
 * script, flattens what each reports into strings and expects them to be equal. It also checks
 * when the deferred one makes its interpreter. The other tests cover malformed text, plug-ins that
 * are unbound or closed, and scripts whose recording must be refused.
 */
#include "internal/luaplugin/plugin/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "internal/logger/logger.h"
#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/plugin.h"
#include "internal/luaplugin/plugin/plugintest.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix::luaplugin::plugin {
namespace {

using ::testing::IsEmpty;

// Encodes each value, decodes the text and encodes the result again. Comparing the two texts
// avoids a deep comparison of Lua tables.
TEST(ValueText, RoundTripsAndIsCanonical) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const char* values[] = {
      "nil", "true", "false", "0", "-0.5", "1e300", "'a:b'", "'nul\\0inside'", "''", "{}",
      "{1, 'two', {x = {y = false}}}", "{[1.5] = 'f', [true] = 1}",
  };
  for (const char* v : values) {
    ASSERT_EQ(luaL_dostring(L, (std::string("return ") + v).c_str()), 0) << v;
    auto text = EncodeValue(L, -1);
    ASSERT_TRUE(text) << v;
    auto n = DecodeValue(L, *text);
    // The length taken must be the whole text, which shows that the decoder stops exactly where
    // the encoder did.
    ASSERT_EQ(n, text->size()) << v;
    // Index -1 is now the decoded copy, which lies above the original.
    EXPECT_EQ(EncodeValue(L, -1), text) << v;
    lua_settop(L, 0);
  }
  // Tables filled in another order read alike.
  ASSERT_EQ(luaL_dostring(L, "local a = {} a.x = 1 a.y = 2 a[1] = 'p' "
                             "local b = {} b[1] = 'p' b.y = 2 b.x = 1 return a, b"),
            0);
  EXPECT_EQ(EncodeValue(L, -2), EncodeValue(L, -1));
  lua_settop(L, 0);
  // Values that cannot be written down.
  ASSERT_EQ(luaL_dostring(L, "local t = {} t.self = t return print, {f = print}, t, io"), 0);
  // The four values are a function, a table holding one, a table that contains itself and a
  // library table full of functions. The third is refused by the depth limit, the others by their
  // type.
  for (int i = 1; i <= lua_gettop(L); ++i) EXPECT_EQ(EncodeValue(L, i), std::nullopt) << i;
  lua_settop(L, 0);
  // Malformed text pushes nothing.
  for (const char* bad : {"", "x", "d;", "d1", "s5:ab", "s:a", "sx:a", "{s1:a", "{s1:ad1;", "{nd1;}", "{}}"}) {
    auto n = DecodeValue(L, bad);
    // The odd one out: the value ends at the first closing brace, so 2 is returned and the
    // leftover brace is the caller's concern.
    if (std::string_view(bad) == "{}}") {
      EXPECT_EQ(n, 2u);
      lua_settop(L, 0);
      continue;
    }
    EXPECT_EQ(n, std::nullopt) << bad;
    // Failures inside a table matter most here, since the half-filled table and a key without its
    // value have to be popped again.
    EXPECT_EQ(lua_gettop(L), 0) << bad;
  }
  lua_close(L);
}

lua_State* vmWith(const std::string& script) { return plugintest::VMWith(script); }

// Loads a script in full at once. The check is an EXPECT because a fatal assertion cannot be used
// in a function that returns a value; a failed load gives null.
std::shared_ptr<DiscoveryPlugin> eager(const std::string& script) {
  auto p = NewDiscoveryPlugin(vmWith(script), "p", "c", "e", "test");
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? *p : nullptr;
}

// What a scan sees of a plug-in: its names, then what it finds once bound.
struct seen {
  std::string identity, fileless, found;
  bool operator==(const seen&) const = default;
  // Lets a failed comparison print both sides in readable form.
  friend std::ostream& operator<<(std::ostream& o, const seen& s) {
    return o << "{" << s.identity << " / " << s.fileless << " / " << s.found << "}";
  }
};

// Brackets keep the items apart: an empty list gives nothing, a list with one empty string gives
// [].
std::string show(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "]";
  return out;
}

// Asks in the order of a scan: names first, then binding and the fileless question, then discover.
// Errors become text, so two plug-ins that fail must also fail with the same message.
seen scan(DiscoveryPlugin& p, artifacts::Artifact* target) {
  seen s;
  auto text = [](const Result<std::string>& r) { return r.ok() ? *r : "error: " + r.error().Message(); };
  s.identity = text(p.GetEventName()) + "|" + text(p.GetScannerName()) + "|" + text(p.GetScannerDescription()) + "|";
  auto groups = p.GetScannerGroups();
  s.identity += groups.ok() ? show(*groups) : "error: " + groups.error().Message();
  s.identity += p.HasLocalhostScanPaths() ? "|localhost" : "";
  // A null target leaves the plug-in unbound and skips the fileless question, but discover is
  // still asked.
  if (target != nullptr) {
    p.SetArtifact(target, std::make_shared<SharedSelection>());
    auto fileless = p.GetFilelessEvents();
    s.fileless = fileless.ok() ? show(*fileless) : "error: " + fileless.error().Message();
  }
  auto raw = p.DiscoverRaw();
  if (!raw.ok()) {
    s.found = "error: " + raw.error().Message();
  } else if (raw->sequential) {
    s.found = show(raw->paths);
  } else {
    for (const auto& [event, paths] : raw->events) s.found += event + "=" + show(paths) + ";";
  }
  return s;
}

// A plug-in that waits with the record its script gives, scanned beside the
// same script loaded in full: both must be seen alike, and the waiting one
// makes its interpreter only when the answers differ from the recorded ones.
TEST(DeferredDiscovery, SeenAsTheFullLoadAndMadeOnlyWhenAnswersDiffer) {
  // With 3000 paths the real answer is far longer than the recorded empty one, which exercises the
  // early stop while encoding.
  std::vector<std::string> jars;
  for (int i = 0; i < 3000; ++i) jars.push_back("/lib/" + std::to_string(i) + ".jar");
  struct {
    std::string name, script;
    std::vector<std::string> files;
    std::string platform;
    // Whether the scan must have made an interpreter, which is the case when some replayed answer
    // differs from the recorded one.
    bool made;
  } cases[] = {
      {"nothing found", "function discover() return kestrix.find_files_by_name({'a', 'b'}) end", {"/x/c"}, "linux",
       false},
      {"a file found", "function discover() return kestrix.find_files_by_name({'a'}) end", {"/x/c", "/y/a"}, "linux",
       true},
      {"events, nothing found",
       "function discover() local e = {} local f = kestrix.find_files_by_suffix({'.jar'}) "
       "if #f > 0 then e.J = f end return e end",
       {"/x/a.txt"}, "linux", false},
      {"events found",
       "function discover() local e = {} local f = kestrix.find_files_by_suffix({'.jar'}) "
       "if #f > 0 then e.J = f end return e end",
       {"/x/a.jar"}, "linux", true},
      {"names and groups kept",
       "function discover() return {} end function get_scanner_name() return 'n' end "
       "function get_scanner_groups() return {'a', 'b'} end function get_localhost_scan_paths() return {} end",
       {}, "linux", false},
      {"another platform at bind time",
       "function discover() return {} end function get_fileless_events() "
       "if kestrix.get_platform() == 'linux' then return {} end return {'W', ''} end",
       {}, "windows", true},
      {"platform asked by discover",
       "function discover() if kestrix.get_platform() == kestrix.platform.WINDOWS then return {'r'} end return {} end",
       {}, "windows", true},
      // State a late interpreter must reach: what making the scanner and the
      // fileless question left behind.
      {"state from the questions before",
       "local asked = 0 local bound = false "
       "function get_scanner_name() asked = asked + 1 return 'n' end "
       "function get_fileless_events() bound = kestrix.get_platform() == 'linux' return {} end "
       "function discover() local f = kestrix.find_files_by_name({'a'}) "
       "return {tostring(asked), tostring(bound), f[1]} end",
       {"/a"}, "linux", true},
      {"many files found", "function discover() return kestrix.find_files_by_suffix({'.jar'}) end", jars, "linux",
       true},
      {"a bad pattern fails as in full",
       "function discover() return kestrix.find_files_by_path_regex({'('}) end", {}, "linux", true},
  };
  for (const auto& c : cases) {
    // Recording spoils the interpreter it runs in, so it gets a plug-in of its own, separate from
    // the two that are scanned.
    auto rec = RecordDiscovery(*eager(c.script));
    ASSERT_TRUE(rec.ok()) << c.name << ": " << rec.error().Message();
    // A new one for each case, so that its counters tell about this script alone.
    auto replayer = std::make_shared<Replayer>();
    auto late = NewDeferredDiscoveryPlugin([s = c.script]() -> Result<lua_State*> { return vmWith(s); }, *rec,
                                           replayer, "p", "c", "e", "test");
    auto full = eager(c.script);
    plugintest::HostTarget target;
    target.Files = artifacts::FileList(c.files);
    target.Platform = c.platform;
    EXPECT_EQ(scan(*late, &target), scan(*full, &target)) << c.name;
    EXPECT_EQ(late->Made(), c.made) << c.name;
    // Ties the interpreter to its cause: it is made exactly in those cases where a replay stopped
    // on a difference.
    EXPECT_EQ(replayer->Differed() > 0, c.made) << c.name;
  }
}

// Errors must not depend on how the plug-in was loaded, and giving them must not cost an
// interpreter.
TEST(DeferredDiscovery, UnboundOrClosedGivesTheFullLoadsErrors) {
  const std::string script = "function discover() return kestrix.find_files_by_name({'a'}) end";
  auto rec = RecordDiscovery(*eager(script));
  ASSERT_THAT(rec, IsOk());
  auto make = [&]() -> Result<lua_State*> { return vmWith(script); };
  auto late = NewDeferredDiscoveryPlugin(make, *rec, std::make_shared<Replayer>(), "p", "c", "e", "test");
  auto full = eager(script);
  // Without a target there is nothing to replay against, yet the deferred plug-in has to report
  // what the full one does.
  EXPECT_EQ(scan(*late, nullptr), scan(*full, nullptr));
  EXPECT_FALSE(late->Made());

  plugintest::HostTarget target;
  auto closed = NewDeferredDiscoveryPlugin(make, *rec, std::make_shared<Replayer>(), "p", "c", "e", "test");
  closed->SetArtifact(&target);
  // Closed after binding but before discover, so a replay that was still possible must give way to
  // the error.
  closed->Close();
  EXPECT_THAT(closed->DiscoverRaw(), HasMessage("plugin p/e is closed"));
  EXPECT_FALSE(closed->Made());
}

// Each script breaks one condition of recording: an effect, an answer that is not known, a result
// that cannot be encoded or has the wrong type, or an error in one of the two functions.
TEST(DeferredDiscovery, ScriptsWithEffectsOrUnknownAnswersAreNotRecorded) {
  const std::string unreplayable = "the plugin calls target functions that cannot be replayed";
  struct Case {
    const char* script;
    // Compared with the end of the message, because Lua errors begin with a chunk name; ":1: boom"
    // is the line in the script and its text.
    std::string want;
  } cases[] = {
      {"function discover() kestrix.log_info('x') return {} end", unreplayable},
      // The answer is unknown even when the script does not return it.
      {"function discover() kestrix.read_dir('/') return {} end", unreplayable},
      {"function discover() return {kestrix.get_hostname()} end", unreplayable},
      {"function discover() return {print} end", "discover returned a value that cannot be recorded"},
      {"function discover() return 'x' end", "discover must return a table"},
      {"function discover() error('boom') end", ":1: boom"},
      {"function discover() return {} end function get_fileless_events() error('no') end", ":1: no"},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<testutil::LogCapture>();
    logger::SetLogger(log);
    EXPECT_THAT(RecordDiscovery(*eager(c.script)), HasMessage(::testing::EndsWith(c.want))) << c.script;
    // The stub takes the place of log_info, so the first script must not write a line while it is
    // being recorded.
    EXPECT_THAT(log->Lines(), IsEmpty()) << c.script;
    // Takes the capture out again before the next case installs its own.
    logger::SetLogger(nullptr);
  }
}

}  // namespace
}  // namespace kestrix::luaplugin::plugin

/*
 * Finds Lua test files in a plug-in tree and runs their test_ functions in the interpreters of the
 * plug-ins they lie beside. RunCLI fixes the root, collects the files, compiles the pattern and
 * loads the plug-ins; run then binds a new target for each file, installs the testing table, loads
 * the script and calls what it defined, adding up passes and failures. Lua closures keep raw
 * pointers to the file entries, the reporters and the root, so these must stay in place until the
 * loader is gone. The host target that tests and scans use is implemented here too.
 */
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/envvars.h"
#include "internal/artifacts/eventbus.h"
#include "internal/common/duration.h"
#include "internal/common/environment.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/dirwalk/dirwalk.h"
#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/luatest/assertions.h"
#include "internal/luaplugin/luatest/luatest.h"
#include "internal/strutils/filepath.h"
#include "internal/systeminfo/systeminfo.h"


namespace kestrix::luaplugin::luatest {
namespace {

// Flushed at once, so that results keep their order with what goes to standard error.
void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
void errOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// One of the two directories is enough; a plain file of that name does not count.
bool hasPhaseDir(const std::string& dir) {
  for (const char* phase : {"discovery", "collection"}) {
    auto st = Stat(dir + "/" + phase);
    if (st.ok() && st->IsDir()) return true;
  }
  return false;
}

// Sorted entries of a directory; links to directories are not followed.
std::vector<std::filesystem::directory_entry> sortedEntries(const std::string& dir, std::error_code& ec) {
  std::vector<std::filesystem::directory_entry> entries;
  // An error stops the listing and stays in ec, so the caller must check ec before using the
  // entries.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  // File systems list entries in any order; sorting makes the run order, and with it what failFast
  // stops at, repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  return entries;
}

// false when an entry's error ended the walk.
bool walkTests(const std::string& dir, const std::string& root, std::vector<testFileInfo>& found) {
  std::error_code ec;
  auto entries = sortedEntries(dir, ec);
  if (ec) return false;
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    std::string path = dir + "/" + name;
    // A linked directory is not entered, so links that form a cycle cannot trap the walk.
    bool isDir = e.is_directory(ec) && !e.is_symlink(ec);
    if (ec) return false;
    if (isDir) {
      // Fixtures may contain files that look like tests, and these must not run.
      if (name == "_testdata") continue;
      if (!walkTests(path, root, found)) return false;
      continue;
    }
    // The suffix has 9 characters; without the size check the subtraction would wrap around for
    // shorter names.
    if (name.size() < 9 || name.compare(name.size() - 9, 9, "_test.lua") != 0) continue;
    auto init = Stat(dir + "/init.lua");
    // A test needs a plug-in script beside it. Only a missing init.lua skips the file; after
    // another error it is kept.
    if (!init.ok() && init.error().Is(ErrNotExist())) continue;
    auto rel = strutils::Rel(root, path);
    if (!rel.ok()) continue;
    std::vector<std::string> parts;
    std::stringstream ss(*rel);
    for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);
    // The path needs four directories and a file name, as in
    // discovery/cross-platform/extra-ecosystems/demo/init_test.lua; orphans higher up are passed
    // over.
    if (parts.size() < 5) continue;
    testFileInfo t;
    t.absPath = path;
    t.fixtureDir = dir;
    t.phase = parts[0];
    t.platform = parts[1];
    t.category = parts[2];
    t.ecosystem = parts[3];
    // Cuts only ".lua", so that file becomes demo/discovery/init_test.
    t.subtestName = t.ecosystem + "/" + t.phase + "/" + name.substr(0, name.size() - 4);
    found.push_back(std::move(t));
  }
  return true;
}

// Returns a borrowed pointer to the first plug-in with the same platform, category and ecosystem,
// or null.
template <class P>
plugin::luaPlugin* findIn(const std::vector<std::shared_ptr<P>>& list, const testFileInfo& t) {
  for (const auto& p : list) {
    if (p->Platform() == t.platform && p->Category() == t.category && p->Ecosystem() == t.ecosystem) return p.get();
  }
  return nullptr;
}

// Null also covers a plug-in that failed to load; runTestFile counts that as a failure of the
// file.
plugin::luaPlugin* findPluginVM(loader::PluginLoader& l, const testFileInfo& t) {
  if (t.phase == "discovery") return findIn(l.GetLoadedDiscoveryPlugins(), t);
  if (t.phase == "collection") return findIn(l.GetLoadedCollectionPlugins(), t);
  return nullptr;
}

// The identity of every test_ function among the globals.
std::map<std::string, const void*> testFunctions(lua_State* L) {
  std::map<std::string, const void*> out;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    // The key's type is checked first because lua_tostring would turn a number key into a string
    // in place and confuse lua_next.
    if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION) {
      std::string k = lua_tostring(L, -2);
      if (k.size() >= 5 && k.compare(0, 5, "test_") == 0) out[k] = lua_topointer(L, -1);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

// Sets the limit on all plug-ins, because a scan started by one test runs the others too. An empty
// value lifts it.
void allDeadlines(loader::PluginLoader& l, std::optional<std::chrono::steady_clock::time_point> d) {
  for (const auto& p : l.GetLoadedDiscoveryPlugins()) p->SetDeadline(d);
  for (const auto& p : l.GetLoadedCollectionPlugins()) p->SetDeadline(d);
}

struct run {
  CLIResult res;
  std::unique_ptr<RE2> pattern;
  bool verbose, failFast;
  std::chrono::seconds timeout;
  loader::PluginLoader* loader;
  std::string root;
  // Targets stay alive while a plug-in may still be bound to them.
  std::vector<std::shared_ptr<rootScopedTestArtifact>> targets;
  // Held by pointer because the testing closures keep each reporter's address, which must not
  // change when the vector grows.
  std::vector<std::unique_ptr<cliTestReporter>> reporters;

  // A file that cannot run counts as one failed test under the file's own name.
  void fileFailure(const testFileInfo& t, const std::string& printed, const std::string& msg) {
    errOut("FAIL: " + printed + "\n");
    res.Failed++;
    res.Failures.push_back({t.subtestName, msg});
  }

  // The order matters: the target is bound and the testing table installed before the script
  // loads, since its top-level code may already use them.
  void runTestFile(const testFileInfo& t) {
    plugin::luaPlugin* p = findPluginVM(*loader, t);
    if (p == nullptr) {
      std::string msg = Sprintf("no plugin VM found for %s/%s/%s/%s", t.phase, t.platform, t.category, t.ecosystem);
      fileFailure(t, msg, msg);
      return;
    }
    auto art = newTestArtifact(t.fixtureDir);
    if (!art.ok()) {
      fileFailure(t, Sprintf("binding test artifact: %v", art.error()), art.error().Message());
      return;
    }
    targets.push_back(*art);
    p->SetArtifact(art->get());
    lua_State* L = p->VM();
    reporters.push_back(std::make_unique<cliTestReporter>());
    cliTestReporter* rep = reporters.back().get();
    registerTestingAPIForCLI(L, rep, &t, loader, &root);
    // The file system object is rooted at "/" and takes relative paths, so the leading slash of
    // the absolute path is dropped.
    auto src = loader::NewDirFS("/")->ReadFile(t.absPath.substr(1));
    if (!src.ok()) {
      fileFailure(t, Sprintf("reading %s: %v", t.absPath, src.error()), src.error().Message());
      return;
    }
    // Test files beside one plug-in share its interpreter, so functions left by an earlier file
    // must be told apart from this file's own.
    auto before = testFunctions(L);
    // The leading "@" is Lua's mark for a chunk name that is a file name, which error messages
    // then show.
    Error loadErr = loader::loadChunk(L, *src, "@" + t.absPath);
    if (!loadErr) {
      auto d = deadline();
      // The script's top-level code gets a time limit of its own, just as each test does.
      allDeadlines(*loader, d);
      plugin::CallScope scope(L, d);
      if (lua_pcall(L, 0, 0, 0) != 0) {
        // When time ran out, that error is reported in place of the Lua error that ended the call.
        loadErr = scope.Exceeded();
        // lua_tostring gives null for an error object such as a table, so a fixed text stands in.
        if (!loadErr) loadErr = Error::New(lua_tostring(L, -1) ? lua_tostring(L, -1) : "error while running the test file");
        lua_pop(L, 1);
      }
      allDeadlines(*loader, std::nullopt);
    }
    if (loadErr) {
      fileFailure(t, Sprintf("loading %s: %v", t.absPath, loadErr), loadErr.Message());
      return;
    }
    // A file runs the tests it defined or redefined, in name order.
    std::vector<std::string> names;
    for (const auto& [name, fn] : testFunctions(L)) {
      auto it = before.find(name);
      // A name known before still counts when its function is a different one, that is, when this
      // file redefined it.
      if (it == before.end() || it->second != fn) names.push_back(name);
    }
    for (const auto& name : names) {
      // Ends the rest of this file; RunCLI has the matching check between files.
      if (failFast && res.Failed > 0) return;
      std::string full = t.subtestName + "/" + name;
      // The pattern may match anywhere in the full name or in the bare function name.
      if (pattern && !RE2::PartialMatch(full, *pattern) && !RE2::PartialMatch(name, *pattern)) continue;
      *rep = cliTestReporter{};
      auto start = std::chrono::steady_clock::now();
      if (verbose) out(Sprintf("=== RUN   %s\n", full));
      auto d = deadline();
      allDeadlines(*loader, d);
      lua_getglobal(L, name.c_str());
      std::string callErr;
      bool errored = false;
      {
        plugin::CallScope scope(L, d);
        errored = lua_pcall(L, 0, 0, 0) != 0;
        if (errored) {
          // Asked while the call scope still exists, and before the Lua text, so that a timeout is
          // reported as one.
          Error over = scope.Exceeded();
          callErr = over ? over.Message() : lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error object is not a string)";
          lua_pop(L, 1);
        }
      }
      // Lifted before the next step, or plug-ins would keep a deadline that has already passed.
      allDeadlines(*loader, std::nullopt);
      std::string took = FormatDuration(RoundDuration(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1)));
      // Order of precedence: a skip hides errors and failures, and a raised error hides the
      // recorded failure message.
      if (rep->skipped) {
        if (verbose) out(Sprintf("--- SKIP: %s (%s)\n", full, took));
      } else if (errored || rep->failed) {
        std::string msg = errored ? callErr : rep->failMsg;
        out(Sprintf("    %s\n--- FAIL: %s (%s)\n", msg, full, took));
        res.Failed++;
        res.Failures.push_back({full, msg});
      } else {
        res.Passed++;
        if (verbose) out(Sprintf("--- PASS: %s (%s)\n", full, took));
      }
    }
  }

  std::optional<std::chrono::steady_clock::time_point> deadline() const {
    // Zero or a negative timeout means no limit.
    if (timeout.count() <= 0) return std::nullopt;
    return std::chrono::steady_clock::now() + timeout;
  }
};

}  // namespace

// The object is not ready yet: Init still has to set the configuration, environment and system
// facts, which newTestArtifact takes care of.
rootScopedTestArtifact::rootScopedTestArtifact(std::string root, sbomclient::ResourceType type)
    : HostArtifact(std::make_shared<analyzers::MockAnalyzerRegistry>(), artifacts::NewEventBus(), nullptr),
      root_(std::move(root)),
      type_(type) {}

Result<std::unique_ptr<std::istream>> rootScopedTestArtifact::EncodeFindings() {
  return Error::New("test targets are not encoded");
}

Error rootScopedTestArtifact::Init(const Context&, std::shared_ptr<config::Config> cfg) {
  setConfig(std::move(cfg));
  env_ = artifacts::ExtractEnvironmentVariables(UserEnvironment());
  auto view = systeminfo::ViewOf(*this);
  auto info = systeminfo::InitSystemInfoForLocalhost(*view);
  // Falls back to empty system facts when the host's cannot be read, so Init itself does not fail.
  SystemInfo = info.ok() ? *info : systeminfo::InitNopSystemInfo();
  return {};
}

Error rootScopedTestArtifact::WalkArtifact() {
  auto w = dirwalk::NewDirWalker({root_}, 0, {}, 0, {});
  RETURN_IF_ERROR(w);
  ASSIGN_OR_RETURN(auto files, (*w)->Walk());
  // Reached only after a successful walk; a failed one leaves the previous file list as it was.
  setFileList(std::move(files));
  return {};
}

// Hands out a target only after Init succeeded. The file list is still empty; a caller that needs
// files calls WalkArtifact.
Result<std::shared_ptr<rootScopedTestArtifact>> newTestArtifact(const std::string& root, sbomclient::ResourceType type) {
  auto a = std::make_shared<rootScopedTestArtifact>(root, type);
  auto cfg = std::make_shared<config::Config>();
  cfg->ResourceType = type;
  cfg->SkipCloudMetadata = true;
  RETURN_IF_ERROR(a->Init(*Context::Background(), cfg)) << "init test artifact";
  return a;
}

std::string detectPluginRoot(const std::string& path) {
  for (std::string dir = path;;) {
    if (hasPhaseDir(dir)) return dir;
    std::string parent = strutils::Dir(dir);
    // At the top of the file system a directory is its own parent; the search ends there and gives
    // back the path it started from.
    if (parent == dir) return path;
    dir = parent;
  }
}

std::vector<testFileInfo> discoverTestFiles(const std::string& path, const std::string& root) {
  std::vector<testFileInfo> found;
  // The result is not used, so files found before a directory error are still returned.
  walkTests(path, root, found);
  return found;
}

Result<CLIResult> RunCLI(const std::string& path, const std::string& pattern, bool verbose, bool failFast,
                         std::chrono::seconds timeout) {
  ASSIGN_OR_RETURN(auto abs, strutils::Abs(path), _ << "resolving plugin dir");
  std::string root = detectPluginRoot(abs);
  auto files = discoverTestFiles(abs, root);
  if (files.empty()) return Errorf("no *_test.lua files found under %s", abs);
  run r;
  r.verbose = verbose;
  r.failFast = failFast;
  r.timeout = timeout;
  r.root = root;
  if (!pattern.empty()) {
    RE2::Options opts;
    opts.set_log_errors(false);
    r.pattern = std::make_unique<RE2>(pattern, opts);
    // Checked before any plug-in is loaded, so a bad pattern ends the run without executing
    // plug-in code.
    if (!r.pattern->ok()) return Errorf("invalid --run pattern: %w", Error::New(r.pattern->error()));
  }
  // Declared after files and r and so destroyed before them; closures in its interpreters point
  // into both.
  loader::PluginLoader l(loader::NewDirFS(root), "test");
  RETURN_IF_ERROR(l.LoadPlugins()) << "loading plugins";
  r.loader = &l;
  for (const auto& t : files) {
    if (failFast && r.res.Failed > 0) break;
    r.runTestFile(t);
  }
  l.Close();
  return r.res;
}

}  // namespace kestrix::luaplugin::luatest

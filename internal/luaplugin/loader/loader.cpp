/*
 * Walks a plug-in tree laid out as phase/platform/category/ecosystem and turns its init.lua files
 * into plug-ins with sandboxed Lua interpreters. LoadPlugins first walks the tree, collecting
 * sources as jobs and warnings or registrations as steps; then it makes the interpreters on
 * several threads, and last it runs the steps in walking order, so the order of plug-ins and log
 * lines does not depend on timing. Plug-ins with recorded answers skip the jobs and keep a
 * function that makes their interpreter later. Both routes end in initializeVM.
 */
#include "internal/luaplugin/loader/loader.h"

#include <algorithm>

#include "internal/common/format.h"
#include "internal/common/taskgroup.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/luahelp.h"
#include "internal/luaplugin/plugin/patterns.h"
#include "internal/strutils/filepath.h"

namespace kestrix::luaplugin::loader {
namespace {

// At most this many threads make a tree's interpreters.
constexpr std::size_t kMakers = 4;

using plugin::Guard;

// Registry name of the metatable that runs requireContextGC.
constexpr const char* kTreeType = "kestrix.plugintree";

// What fsRequireLoader carries: the tree and the plug-in directory.
struct requireContext {
  // Shared, because a script may call require long after loading, and the tree must still be
  // there.
  std::shared_ptr<PluginFS> fsys;
  std::string pluginDir;
};

// Lua frees the userdata's memory but knows nothing of the C++ members in it, so their destructors
// run here.
int requireContextGC(lua_State* L) {
  auto* c = static_cast<requireContext*>(lua_touserdata(L, 1));
  if (c != nullptr) c->~requireContext();
  return 0;
}

// Follows the Lua 5.1 loader protocol: return a function when the module is found, or else a
// string that require adds to its "not found" message. A script can overwrite package or preload,
// hence the two table checks.
int loPreloadLoader(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "preload");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, lua_tostring(L, 1));
      if (!lua_isnil(L, -1)) return 1;
    }
  }
  lua_pushfstring(L, "\n\tno field package.preload['%s']", lua_tostring(L, 1));
  return 1;
}

// Finds a module inside the plug-in's own directory. Failures are returned as strings and not
// raised, so require reports them with the messages of the other loader.
int fsRequireLoader(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string name = plugin::CheckString(L, 1);
    // The userdata that sandboxVM bound to this closure as its first upvalue.
    auto& ctx = *static_cast<requireContext*>(lua_touserdata(L, lua_upvalueindex(1)));
    auto cands = moduleCandidates(ctx.pluginDir, name);
    if (!cands.ok()) {
      plugin::PushString(L, "\n\t" + cands.error().Message());
      return 1;
    }
    // name.lua wins over name/init.lua when both can be read.
    for (const auto& cand : {cands->first, cands->second}) {
      auto src = ctx.fsys->ReadFile(cand);
      if (!src.ok()) continue;
      // A link may not lead a module out of its plug-in directory.
      auto real = ctx.fsys->RealPath(cand);
      // moduleCandidates checks the path's text only; this checks where it really leads. The added
      // slash matters: without it a directory "redis-extra" would pass as part of "redis".
      if (!real.ok() || (*real != ctx.pluginDir && real->rfind(ctx.pluginDir + "/", 0) != 0)) {
        plugin::PushString(L, "\n\t" + Sprintf("module '%s' escapes the plugin directory", name));
        return 1;
      }
      if (Error err = loadTreeChunk(L, *ctx.fsys, cand, *src, ModuleChunkName(cand))) {
        plugin::PushString(L, "\n\t" + Sprintf("error loading %s: %v", cand, err));
        return 1;
      }
      // loadTreeChunk left the compiled module on the stack, and that function is the result.
      return 1;
    }
    plugin::PushString(L, "\n\t" + Sprintf("module '%s' not found in plugin directory", name));
    return 1;
  });
}

// Library openers are called through Lua with their name as argument, the way luaL_openlibs does
// it.
void openLib(lua_State* vm, lua_CFunction open, const char* name) {
  lua_pushcfunction(vm, open);
  lua_pushstring(vm, name);
  lua_call(vm, 1, 0);
}

void setGlobalNil(lua_State* vm, const char* name) {
  lua_pushnil(vm);
  lua_setglobal(vm, name);
}

}  // namespace

// Leaves the compiled function on the stack on success and nothing on failure, so callers need no
// clean-up.
Error loadChunk(lua_State* vm, const std::string& source, const std::string& chunkName) {
  // luaL_loadbuffer accepts source and binary chunks alike and tells them apart by this first
  // byte, so binary input has to be refused before the call.
  if (!source.empty() && source[0] == LUA_SIGNATURE[0]) {
    return Error::New("precompiled chunks are not accepted; plugins must be Lua source");
  }
  if (luaL_loadbuffer(vm, source.data(), source.size(), chunkName.c_str()) != 0) {
    std::string msg = lua_tostring(vm, -1) ? lua_tostring(vm, -1) : "compile error";
    lua_pop(vm, 1);
    return Error::New(msg);
  }
  return {};
}

Error loadTreeChunk(lua_State* vm, const PluginFS& fsys, const std::string& path, const std::string& source,
                    const std::string& chunkName) {
  // A chunk compiled for this path and name is loaded in place of the source. It is binary, so it
  // must go around loadChunk, which would refuse it. Without one, the source is compiled.
  auto code = fsys.Precompiled(path, chunkName);
  if (!code) return loadChunk(vm, source, chunkName);
  if (luaL_loadbuffer(vm, code->data(), code->size(), chunkName.c_str()) != 0) {
    std::string msg = lua_tostring(vm, -1) ? lua_tostring(vm, -1) : "cannot load the compiled chunk";
    lua_pop(vm, 1);
    return Error::New(msg);
  }
  return {};
}

// For "lib/util" the pair is lib/util.lua and lib/util/init.lua under the plug-in directory. Dots
// in a name are not turned into slashes.
Result<std::pair<std::string, std::string>> moduleCandidates(const std::string& pluginDir, const std::string& name) {
  // Joined to the directory, a leading slash would be cleaned away and the name taken as relative,
  // so it is refused first.
  if (!name.empty() && name[0] == '/') return Errorf("module '%s' must be relative to the plugin directory", name);
  std::string a = strutils::Clean(pluginDir + "/" + name + ".lua");
  std::string b = strutils::Clean(pluginDir + "/" + name + "/init.lua");
  for (const auto& c : {a, b}) {
    // Checked after Clean has resolved the dots: from directory a/b/c, the name "../d/m" becomes
    // a/b/d/m.lua, which does not start with "a/b/c/".
    if (c != pluginDir && c.rfind(pluginDir + "/", 0) != 0) {
      return Errorf("module '%s' escapes the plugin directory", name);
    }
  }
  return std::make_pair(a, b);
}

// Opens five libraries and leaves out io, os and debug, then takes away the functions that load
// code from files or strings. The package library stays for require, but its search is replaced by
// two loaders: preload and the plug-in's directory.
void sandboxVM(lua_State* vm, std::shared_ptr<PluginFS> fsys, const std::string& pluginDir) {
  openLib(vm, luaopen_base, "");
  openLib(vm, luaopen_package, LUA_LOADLIBNAME);
  openLib(vm, luaopen_table, LUA_TABLIBNAME);
  openLib(vm, luaopen_string, LUA_STRLIBNAME);
  openLib(vm, luaopen_math, LUA_MATHLIBNAME);
  // newproxy makes userdata whose metatable the script owns: a __gc there
  // would run when the interpreter closes, outside every call's budget.
  for (const char* g : {"dofile", "loadfile", "loadstring", "load", "coroutine", "newproxy"}) setGlobalNil(vm, g);
  plugin::InstallBudgetedLibrary(vm);
  // string.dump would turn functions into binary chunks.
  lua_getglobal(vm, "string");
  lua_pushnil(vm);
  lua_setfield(vm, -2, "dump");
  lua_pop(vm, 1);
  // The base library registers the loaded coroutine table as a module too.
  lua_getfield(vm, LUA_REGISTRYINDEX, "_LOADED");
  if (lua_istable(vm, -1)) {
    lua_pushnil(vm);
    lua_setfield(vm, -2, "coroutine");
  }
  lua_pop(vm, 1);

  lua_getglobal(vm, "package");
  // An absolute index, which stays right while more values are pushed.
  int pkg = lua_gettop(vm);
  lua_pushliteral(vm, "");
  lua_setfield(vm, pkg, "cpath");
  lua_pushnil(vm);
  lua_setfield(vm, pkg, "loadlib");
  lua_createtable(vm, 2, 0);
  lua_pushcfunction(vm, loPreloadLoader);
  lua_rawseti(vm, -2, 1);
  // The context is built inside memory that Lua owns, so its life ends with the interpreter's
  // garbage collection and not with this call.
  void* mem = lua_newuserdata(vm, sizeof(requireContext));
  new (mem) requireContext{std::move(fsys), pluginDir};
  // True only when the name is new to this interpreter; the metatable is on the stack either way.
  if (luaL_newmetatable(vm, kTreeType)) {
    lua_pushcfunction(vm, requireContextGC);
    lua_setfield(vm, -2, "__gc");
    plugin::ProtectMetatable(vm, -1);
  }
  lua_setmetatable(vm, -2);
  // Takes the userdata off the stack and keeps it alive for as long as the loader function exists.
  lua_pushcclosure(vm, fsRequireLoader, 1);
  lua_rawseti(vm, -2, 2);
  // Copied so that the same table can go into both the registry and package.loaders.
  lua_pushvalue(vm, -1);
  lua_setfield(vm, LUA_REGISTRYINDEX, "_LOADERS");
  lua_setfield(vm, pkg, "loaders");
  lua_pushliteral(vm, "");
  lua_setfield(vm, pkg, "path");
  lua_pop(vm, 1);
}

plugin::DiscoveryRecord ToDiscoveryRecord(const RecordedScanner& r) {
  plugin::DiscoveryRecord out;
  out.Event = r.Event;
  out.Name = r.Name;
  out.Description = r.Description;
  for (std::string_view g = r.Groups; !g.empty();) {
    // Groups are kept in one string, split at newlines: "a\nb" gives a and b. A newline at the
    // very end adds no empty group, because the loop stops once nothing is left.
    auto nl = g.find('\n');
    out.Groups.emplace_back(g.substr(0, nl));
    g = nl == std::string_view::npos ? std::string_view() : g.substr(nl + 1);
  }
  out.HasLocalhost = r.HasLocalhost;
  out.HasFileless = r.HasFileless;
  out.FilelessCalls = r.FilelessCalls;
  out.Fileless = r.Fileless;
  out.DiscoverCalls = r.DiscoverCalls;
  out.Discover = r.Discover;
  return out;
}

// Names the level below kind, for the warning about an empty directory: an empty platform lacks
// category directories.
std::string nextLevel(const std::string& kind) {
  if (kind == "phase") return "platform";
  if (kind == "platform") return "category";
  if (kind == "category") return "ecosystem";
  return "subdirectory";
}

PluginLoader::PluginLoader() : fsys_(NewMemFS({})) {}
PluginLoader::PluginLoader(std::shared_ptr<PluginFS> fsys, std::string label)
    : fsys_(std::move(fsys)), label_(std::move(label)) {}
// Close does not empty the lists, so after an explicit Close the plug-ins are closed a second time
// here and must allow it.
PluginLoader::~PluginLoader() { PluginLoader::Close(); }

// Only an unreadable root is an error. Problems with single directories or plug-ins are logged,
// and the others still load; a tree with no plug-ins gives a warning.
Error PluginLoader::LoadPlugins() {
  RETURN_IF_ERROR(fsys_->ReadDir(".")) << label_ << " plugin directory is not readable";
  // While this is set, inOrder queues its steps and loadPlugin queues its sources.
  walking_ = true;
  for (const char* phase : {"discovery", "collection"}) discoverAndLoadPlugins(phase);
  walking_ = false;
  // Must come before the steps, which take their interpreters out of made_.
  makeVMs();
  auto steps = std::move(steps_);
  steps_.clear();
  for (auto& step : steps) step();
  jobs_.clear();
  made_.clear();
  if (discoveryPlugins_.empty() && collectionPlugins_.empty()) logger::Warnf("no valid %s plugins found", label_);
  return {};
}

void PluginLoader::Close() {
  for (auto& p : discoveryPlugins_) p->Close();
  for (auto& p : collectionPlugins_) p->Close();
}

// Compares with the names directly under the root, so path must be a single name such as a phase.
bool PluginLoader::dirExists(const std::string& path) const {
  auto root = fsys_->ReadDir(".");
  if (!root.ok()) return false;
  for (const auto& e : *root) {
    if (e.Name == path) return true;
  }
  return false;
}

// The flag is false for an unreadable directory and for an empty one, and the walk goes no deeper
// there.
std::pair<std::vector<TreeEntry>, bool> PluginLoader::readAndValidateDir(const std::string& path,
                                                                         const std::string& kind,
                                                                         const std::string& display) {
  auto entries = fsys_->ReadDir(path);
  if (!entries.ok()) {
    // The captures are copies because the step runs after this call has returned.
    inOrder([this, kind, display, err = entries.error()] {
      logger::Warnf("[%s] failed to read %s directory %s: %v", label_, kind, display, err);
    });
    return {{}, false};
  }
  if (entries->empty()) {
    inOrder([this, kind, display] {
      logger::Warnf("[%s] %s directory %s is empty (no %s directories found)", label_, kind, display, nextLevel(kind));
    });
    return {{}, false};
  }
  return {std::move(*entries), true};
}

void PluginLoader::discoverAndLoadPlugins(const std::string& phase) {
  // A tree may hold just one phase; the absence of the other is not reported.
  if (!dirExists(phase)) return;
  auto [entries, ok] = readAndValidateDir(phase, "phase", phase);
  if (!ok) return;
  for (const auto& e : entries) {
    if (e.IsDir) loadPluginsForPlatform(phase, e.Name);
  }
}

void PluginLoader::loadPluginsForPlatform(const std::string& phase, const std::string& platform) {
  auto [entries, ok] = readAndValidateDir(phase + "/" + platform, "platform", Sprintf("%s/%s", phase, platform));
  if (!ok) return;
  for (const auto& e : entries) {
    if (e.IsDir) loadPluginsForCategory(phase, platform, e.Name);
  }
}

void PluginLoader::loadPluginsForCategory(const std::string& phase, const std::string& platform,
                                          const std::string& category) {
  auto [entries, ok] = readAndValidateDir(phase + "/" + platform + "/" + category, "category",
                                          Sprintf("%s/%s/%s", phase, platform, category));
  if (!ok) return;
  for (const auto& e : entries) {
    if (e.IsDir) loadPlugin(phase, platform, category, e.Name);
  }
}

void PluginLoader::loadPlugin(const std::string& phase, const std::string& platform, const std::string& category,
                              const std::string& ecosystem) {
  std::string dir = Sprintf("%s/%s/%s/%s", phase, platform, category, ecosystem);
  // Holds its own references to the tree and the scan budget, since a deferred plug-in may call it
  // long after the walk. The plain budget pointer stays valid through the captured scan.
  auto make = [fsys = fsys_, dir, scan = scan_, label = label_]() -> Result<lua_State*> {
    ASSIGN_OR_RETURN(auto src, fsys->ReadFile(dir + "/init.lua"));
    return initializeVM(fsys, src, dir, scan.get(), label);
  };
  if (phase == "discovery") {
    // A scanner whose questions are known waits until they are answered otherwise.
    if (const RecordedScanner* r = fsys_->RecordedDiscovery(dir)) {
      // Made for the first recorded scanner and then shared by the later ones of this loader.
      if (!replayer_) replayer_ = std::make_shared<plugin::Replayer>();
      auto p = plugin::NewDeferredDiscoveryPlugin(std::move(make), ToDiscoveryRecord(*r), replayer_, platform,
                                                  category, ecosystem, label_);
      p->SetScanBudget(scan_);
      inOrder([this, p] { discoveryPlugins_.push_back(p); });
      return;
    }
  }
  if (phase == "collection") {
    // A collector whose load is known waits for its first event.
    if (const RecordedCollector* r = fsys_->Recorded(dir)) {
      auto p = plugin::NewDeferredCollectionPlugin(std::move(make), {std::string(r->Event), std::string(r->Name)},
                                                   platform, category, ecosystem, label_);
      p->SetScanBudget(scan_);
      inOrder([this, p] { collectionPlugins_.push_back(p); });
      return;
    }
  }
  auto src = fsys_->ReadFile(dir + "/init.lua");
  if (!src.ok()) {
    inOrder([this, phase, platform, category, ecosystem] {
      logger::Warnf("[%s] plugin %s/%s/%s/%s is missing %s", label_, phase, platform, category, ecosystem, "init.lua");
    });
    return;
  }
  if (walking_) {
    std::size_t job = jobs_.size();
    jobs_.push_back({std::move(*src), dir});
    // The step keeps an index and not a reference: jobs_ may still grow, and made_ has no slots
    // until makeVMs runs.
    steps_.push_back([this, job, phase, platform, category, ecosystem] {
      finishPlugin(phase, platform, category, ecosystem, std::move(*made_[job]));
    });
    return;
  }
  // Outside the walk there is no queue, so the interpreter is made and registered at once.
  finishPlugin(phase, platform, category, ecosystem, createAndInitializeVM(*src, dir));
}

// Runs the step now, or keeps it for LoadPlugins so that it takes its turn among the plug-ins
// found before and after it.
void PluginLoader::inOrder(std::function<void()> step) {
  if (walking_) {
    steps_.push_back(std::move(step));
  } else {
    step();
  }
}

void PluginLoader::makeVMs() {
  made_.clear();
  // Sized before the threads start: each index writes its own slot, and the vector does not move
  // under them.
  made_.resize(jobs_.size());
  // Interpreters are independent: made side by side, registered in order.
  Error err = ForEachIndex(*Context::Background(), jobs_.size(), TaskGroup::DefaultWidth(kMakers), [this](std::size_t i) {
    made_[i] = createAndInitializeVM(jobs_[i].source, jobs_[i].dir);
  });
  if (err) logger::Warnf("[%s] making plugin interpreters side by side failed: %s", label_, err);
  // Whatever a failed helper left is made here.
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    // An empty slot means the job did not run to its end. A plug-in that failed to load has filled
    // its slot with an error, so it is not tried again.
    if (!made_[i]) made_[i] = createAndInitializeVM(jobs_[i].source, jobs_[i].dir);
  }
}

// Takes over the interpreter. Once registered it belongs to the plug-in; if registration fails it
// is closed here, so registerPlugin must not close it itself.
void PluginLoader::finishPlugin(const std::string& phase, const std::string& platform, const std::string& category,
                                const std::string& ecosystem, Result<lua_State*> vm) {
  if (!vm.ok()) {
    logPluginError("failed to load plugin", phase, platform, category, ecosystem, vm.error());
    return;
  }
  if (Error err = registerPlugin(phase, platform, category, ecosystem, *vm)) {
    plugin::CloseState(*vm);
    logPluginError("failed to create plugin", phase, platform, category, ecosystem, err);
  }
}

void PluginLoader::logPluginError(const std::string& what, const std::string& phase, const std::string& platform,
                                  const std::string& category, const std::string& ecosystem, const Error& err) {
  logger::Warnf("[%s] %s %s/%s/%s/%s: %v", label_, what, phase, platform, category, ecosystem, err);
}

Result<lua_State*> PluginLoader::createAndInitializeVM(const std::string& source, const std::string& pluginDir) {
  return initializeVM(fsys_, source, pluginDir, scan_.get(), label_);
}

// Gives back an interpreter in which init.lua has already run, owned by the caller, or an error
// with the interpreter closed. It needs no PluginLoader, which lets deferred plug-ins call it
// later.
Result<lua_State*> initializeVM(const std::shared_ptr<PluginFS>& fsys, const std::string& source,
                                const std::string& pluginDir, plugin::ScanBudget* scan, const std::string& label) {
  lua_State* vm = plugin::NewBudgetedState();
  if (vm == nullptr) return Error::New("cannot create a Lua interpreter: out of memory");
  sandboxVM(vm, fsys, pluginDir);
  plugin::RegisterConstants(vm);
  Error err = loadTreeChunk(vm, *fsys, pluginDir + "/init.lua", source, kInitChunkName);
  if (!err) {
    // The top level of init.lua is a call like any other.
    plugin::CallScope scope(vm, std::nullopt, scan, Sprintf("[%s] %s/init.lua", label, pluginDir));
    // Asked before the run as well: when a limit is already reached, the compiled chunk is popped
    // and never called.
    err = scope.Exceeded();
    if (err) {
      lua_pop(vm, 1);
    } else if (lua_pcall(vm, 0, 0, 0) != 0) {
      // The scope is asked before the Lua message is used, so a budget stop keeps its own error
      // type and is not reduced to text.
      err = scope.Exceeded();
      if (!err) err = Error::New(lua_tostring(vm, -1) ? lua_tostring(vm, -1) : "error while running init.lua");
    } else {
      // A run can end without a Lua error and still be over its limit, for example when the script
      // catches the error with pcall.
      err = scope.Exceeded();
    }
  }
  // The call scope has ended by now, so it no longer refers to the interpreter that is closed
  // here.
  if (err) {
    plugin::CloseState(vm);
    return err;
  }
  return vm;
}

// Any phase other than "discovery" is taken as collection; the walk passes just those two.
Error PluginLoader::registerPlugin(const std::string& phase, const std::string& platform, const std::string& category,
                                   const std::string& ecosystem, lua_State* vm) {
  if (phase == "discovery") {
    ASSIGN_OR_RETURN(auto p, plugin::NewDiscoveryPlugin(vm, platform, category, ecosystem, label_));
    // Later calls into the plug-in count against the same scan budget as its loading did.
    p->SetScanBudget(scan_);
    discoveryPlugins_.push_back(p);
  } else {
    ASSIGN_OR_RETURN(auto p, plugin::NewCollectionPlugin(vm, platform, category, ecosystem, label_));
    p->SetScanBudget(scan_);
    collectionPlugins_.push_back(p);
  }
  return {};
}

}  // namespace kestrix::luaplugin::loader

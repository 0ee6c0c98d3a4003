/*
 * Runs Lua plug-in scripts on behalf of a scan and turns what they return into C++ values. Calls
 * into the script's global functions go through pcall, which obtains the interpreter from
 * ensureVM, applies the budgets and restores the stack on failure. A deferred plug-in starts with
 * a factory and recorded answers; its interpreter is made when something first needs it and is
 * then led through the same questions a load asks. The artifact must be set before discover,
 * collect or finalize, and after Close no interpreter is made again. The validators and New
 * functions check a script's globals before a plug-in takes it over.
 */
#include "internal/luaplugin/plugin/plugin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"

namespace kestrix::luaplugin::plugin {
namespace {

// Reads the error value at the top of the stack and leaves it there for the caller to drop.
// Copying by length keeps zero bytes inside the message. A script that raises a table gives
// "(error object is a table value)".
std::string errorText(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    return std::string(s, n);
  }
  return Sprintf("(error object is a %s value)", luaL_typename(L, -1));
}

// Carried through lua_dump as its user data. The dump may arrive in several pieces, so bytes
// collects them, and params stays empty until the count has been read.
struct dumpState {
  std::string bytes;
  std::optional<int> params;
};

// Reads the header of a dumped Lua 5.1 function far enough to find its
// count of named parameters, then stops the dump.
int dumpWriter(lua_State*, const void* p, std::size_t sz, void* ud) {
  auto* st = static_cast<dumpState*>(ud);
  st->bytes.append(static_cast<const char*>(p), sz);
  const std::string& b = st->bytes;
  // Returning 0 asks for the next piece. The fixed header takes 12 bytes, of which byte 6 gives
  // the byte order and bytes 7 and 8 the widths of int and size_t.
  if (b.size() < 12) return 0;
  bool little = b[6] == 1;
  auto intSize = static_cast<std::size_t>(static_cast<unsigned char>(b[7]));
  auto sizeSize = static_cast<std::size_t>(static_cast<unsigned char>(b[8]));
  // A width outside 1 to 8 ends the dump with params still empty, so the count is reported as
  // unknown. The bound on sizeSize also keeps the shift below at 56 bits or less.
  if (sizeSize == 0 || sizeSize > 8 || intSize == 0 || intSize > 8) return 1;
  if (b.size() < 12 + sizeSize) return 0;
  std::uint64_t srcLen = 0;
  for (std::size_t i = 0; i < sizeSize; ++i) {
    // The index runs from the least significant byte in either byte order. With 8-byte sizes, i =
    // 0 reads b[12] when little-endian and b[19] when big-endian.
    auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(b[12 + (little ? i : sizeSize - 1 - i)]));
    srcLen |= byte << (8 * i);
  }
  // With a 4-byte int, an 8-byte size_t and a source name stored in 10 bytes, this is 12 + 8 + 10
  // + 8 = 38: b[38] counts the upvalues and b[39] the named parameters.
  std::size_t at = 12 + sizeSize + srcLen + 2 * intSize;  // source, linedefined, lastlinedefined
  if (b.size() < at + 2) return 0;
  st->params = static_cast<unsigned char>(b[at + 1]);  // after the count of upvalues
  return 1;
}

void pushArgs(lua_State* L, const std::vector<std::string>& args) {
  for (const auto& a : args) PushString(L, a);
}

}  // namespace

std::optional<int> namedParameterCount(lua_State* vm, int idx) {
  if (lua_type(vm, idx) != LUA_TFUNCTION || lua_iscfunction(vm, idx)) return std::nullopt;
  // lua_dump works on the function at the top of the stack and does not pop it, so a copy is
  // pushed and later removed, leaving the caller's stack as it was.
  lua_pushvalue(vm, idx);
  dumpState st;
  // The status is ignored because dumpWriter itself stops the dump with a non-zero return once it
  // has its answer; whether params was filled is what counts.
  lua_dump(vm, dumpWriter, &st);
  lua_pop(vm, 1);
  return st.params;
}

// A category without a case of its own is its own single group, so "c" gives {"c"}.
std::vector<std::string> DefaultGroups(const std::string& category) {
  if (category == "proglang") return {"programming-language-packages", "pkg-scanner"};
  if (category == "os") return {"os", "pkg-scanner"};
  if (category == "extra-ecosystems") return {"extra-ecosystems", "pkg-scanner"};
  return {category};
}

// Takes over an interpreter that already ran its script. make_ stays empty, so after Close there
// is nothing to make another one from.
luaPlugin::luaPlugin(lua_State* vm, std::string platform, std::string category, std::string ecosystem,
                     std::string label)
    : vm_(vm),
      platform_(std::move(platform)),
      category_(std::move(category)),
      ecosystem_(std::move(ecosystem)),
      label_(std::move(label)) {}

luaPlugin::luaPlugin(VMFactory make, std::string platform, std::string category, std::string ecosystem,
                     std::string label)
    : vm_(nullptr),
      make_(std::move(make)),
      platform_(std::move(platform)),
      category_(std::move(category)),
      ecosystem_(std::move(ecosystem)),
      label_(std::move(label)) {}

luaPlugin::~luaPlugin() { Close(); }

// Drops the reason when no interpreter can be had; code that must report it uses ensureVM instead.
lua_State* luaPlugin::VM() {
  auto vm = ensureVM();
  return vm.ok() ? *vm : nullptr;
}

// Returns the interpreter, making it on the first call. When the factory fails, vm_ stays null and
// make_ is kept, so a later call tries again.
Result<lua_State*> luaPlugin::ensureVM() {
  if (vm_ != nullptr) return vm_;
  if (closed_ || !make_) return Errorf("plugin %s/%s is closed", platform_, ecosystem_);
  ASSIGN_OR_RETURN(auto vm, make_());
  // Stored before the hooks run, because madeLate and boundLate call the script through pcall,
  // which enters ensureVM again and must find the interpreter there instead of making a second
  // one.
  vm_ = vm;
  // Runs before the binding, so the script's naming functions see the same unbound state as in a
  // load, where the artifact's functions are not registered yet.
  madeLate();
  if (bind_) {
    // Moved out and cleared first, so the binding runs once and whatever it captured is released
    // when this block ends.
    auto bind = std::move(bind_);
    bind_ = nullptr;
    bind(vm_);
  }
  boundLate();
  return vm_;
}

std::string luaPlugin::LogPrefix() const { return Sprintf("[%s:%s]", label_, ecosystem_); }

// Binds the artifact's functions at once when the interpreter exists, or keeps the binding for
// ensureVM. A later call before then replaces the kept one. On a closed plug-in only the fields
// change. The plug-in holds a plain pointer, so the artifact must outlive the calls that use it.
void luaPlugin::SetArtifact(artifacts::Artifact* artifact, std::shared_ptr<SharedSelection> selection) {
  artifact_ = artifact;
  // Copied here because the lambda below moves the parameter away; replayed needs this copy to
  // answer without an interpreter.
  selection_ = selection;
  auto bind = [artifact, prefix = LogPrefix(), selection = std::move(selection)](lua_State* vm) mutable {
    registerArtifactFunctions(vm, artifact, nullptr, prefix, std::move(selection));
  };
  if (vm_ != nullptr) {
    bind(vm_);
  } else if (make_) {
    bind_ = std::move(bind);
  }
}

// Works as SetArtifact does, but hands the packages the script pushes to push instead of sharing a
// file selection. The two share bind_, so before the interpreter is made the last one called wins.
void luaPlugin::SetArtifactWithPushFn(artifacts::Artifact* artifact, PushFunc push) {
  artifact_ = artifact;
  auto bind = [artifact, prefix = LogPrefix(), push = std::move(push)](lua_State* vm) mutable {
    registerArtifactFunctions(vm, artifact, std::move(push), prefix);
  };
  if (vm_ != nullptr) {
    bind(vm_);
  } else if (make_) {
    bind_ = std::move(bind);
  }
}

// May be called repeatedly, and the destructor calls it too. Dropping make_ and bind_ releases
// what they captured, and closed_ also stops replays.
void luaPlugin::Close() {
  closed_ = true;
  make_ = nullptr;
  bind_ = nullptr;
  if (vm_ != nullptr) {
    CloseState(vm_);
    vm_ = nullptr;
  }
}

// Nothing is passed to the interpreter here: pcall reads the field at the start of each call, so a
// new deadline takes effect from the next one.
void luaPlugin::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  deadline_ = deadline;
}

// Runs one global function under the limits. On success the stack holds exactly the requested
// number of results above its old top; on failure it is back at that top, so callers pop only
// after success. A global that is not defined fails as a Lua error on calling nil.
Error luaPlugin::pcall(const std::string& name, const std::vector<std::string>& args, int results) {
  lastPushed_ = 0;
  RETURN_IF_ERROR(ensureVM());
  // Taken before anything is pushed, so lua_settop can remove the error value or unwanted results
  // in one step.
  int base = lua_gettop(vm_);
  CallScope scope(vm_, deadline_, scan_.get(), Sprintf("%s %s()", LogPrefix(), name));
  // The scan's budget (or the run's time) is spent: the call does not start.
  RETURN_IF_ERROR(scope.Exceeded());
  lua_getglobal(vm_, name.c_str());
  pushArgs(vm_, args);
  int rc = lua_pcall(vm_, static_cast<int>(args.size()), results, 0);
  // Recorded before the outcome is looked at, so LastCallPushed also reports the pushes of a call
  // that failed.
  lastPushed_ = scope.Pushed();
  if (rc != 0) {
    // Must be read before lua_settop, which removes the error value from the stack.
    std::string msg = errorText(vm_);
    lua_settop(vm_, base);
    // The limit is named alone, without the place the script had reached.
    RETURN_IF_ERROR(scope.Exceeded());
    return Error::New(msg);
  }
  // A limit reached in the call's last host function, after its last instruction.
  if (Error over = scope.Exceeded()) {
    lua_settop(vm_, base);
    return over;
  }
  return {};
}

// After success the table is at the top and the caller must pop it; after an error nothing is left
// behind.
Error luaPlugin::callLua(const std::string& name, const std::vector<std::string>& args) {
  RETURN_IF_ERROR(pcall(name, args, 1));
  if (!lua_istable(vm_, -1)) {
    lua_pop(vm_, 1);
    return Errorf("%s must return a table", name);
  }
  return {};
}

Result<std::string> luaPlugin::callLuaString(const std::string& name, const std::vector<std::string>& args) {
  RETURN_IF_ERROR(pcall(name, args, 1));
  // Tests the exact type, because lua_tolstring would turn a number into text: a function
  // returning 5 is an error here, not "5".
  if (lua_type(vm_, -1) != LUA_TSTRING) {
    lua_pop(vm_, 1);
    return Errorf("%s must return a string", name);
  }
  std::size_t n = 0;
  const char* s = lua_tolstring(vm_, -1, &n);
  // Copied before the pop, since Lua may collect the string once it is off the stack.
  std::string out(s, n);
  lua_pop(vm_, 1);
  return out;
}

Error luaPlugin::callLuaNoResult(const std::string& name, const std::vector<std::string>& args) {
  return pcall(name, args, 0);
}

// Walks the table twice: once to learn its form, once to read it. A single string key selects the
// event form, in which values under numeric keys are dropped: {'/x', ev = {'/c'}} gives ev with
// "/c" and loses "/x". An empty table counts as a list without paths.
DiscoverResult DiscoverResultAt(lua_State* vm, int idx) {
  // The pushes below would shift a relative index such as -1, so it is made absolute first.
  int t = AbsIndex(vm, idx);
  DiscoverResult res;
  lua_pushnil(vm);
  while (lua_next(vm, t) != 0) {
    // The key's type is inspected without converting it, since lua_tostring would change a numeric
    // key in place and confuse lua_next.
    if (lua_type(vm, -2) == LUA_TSTRING) res.sequential = false;
    // Pops the value and leaves the key, from which lua_next continues.
    lua_pop(vm, 1);
  }
  if (res.sequential) {
    res.paths = TableStrings(vm, t);
  } else {
    lua_pushnil(vm);
    while (lua_next(vm, t) != 0) {
      if (lua_type(vm, -2) == LUA_TSTRING && lua_istable(vm, -1)) {
        res.events.emplace_back(lua_tostring(vm, -2), TableStrings(vm, -1));
      }
      lua_pop(vm, 1);
    }
    std::sort(res.events.begin(), res.events.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return res;
}

std::vector<std::string> NonEmptyStrings(lua_State* vm, int idx) {
  std::vector<std::string> out = TableStrings(vm, idx);
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

std::vector<std::string> luaPlugin::popStrings(bool skipEmpty) {
  std::vector<std::string> out = TableStrings(vm_, -1);
  lua_pop(vm_, 1);
  if (skipEmpty) out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

// Falls back when the function is not defined or returns an empty string, but passes on a failed
// call or a result of another type. It looks at vm_ directly, so asking for a name does not by
// itself make an interpreter.
Result<std::string> luaPlugin::identity(const char* global, const std::string& fallback) {
  if (!hasLuaFunction(vm_, global)) return fallback;
  ASSIGN_OR_RETURN(auto r, callLuaString(global));
  return r.empty() ? fallback : r;
}

DiscoveryPlugin::DiscoveryPlugin(VMFactory make, DiscoveryRecord record, std::shared_ptr<Replayer> replayer,
                                 std::string platform, std::string category, std::string ecosystem, std::string label)
    : luaPlugin(std::move(make), std::move(platform), std::move(category), std::move(ecosystem), std::move(label)),
      known_(std::move(record)),
      replayer_(std::move(replayer)) {}

// Puts the naming questions to the fresh interpreter purely for their effect on the script's
// globals; the results are dropped and the recorded answers stay in force.
void DiscoveryPlugin::madeLate() {
  // Making the scanner asked the script for these; a script may keep state when asked.
  auto known = std::move(known_);
  // Moving from an optional leaves it engaged, so it has to be reset. Otherwise the getters below
  // would answer from the record and the script would not be asked.
  known_.reset();
  (void)GetEventName();
  (void)GetScannerName();
  (void)GetScannerDescription();
  (void)GetScannerGroups();
  known_ = std::move(known);
}

// Catches the interpreter up with a get_fileless_events call that a replay answered in its place,
// so that discover finds the globals that call would have set.
void DiscoveryPlugin::boundLate() {
  if (!filelessReplayed_ || !hasLuaFunction(vm_, "get_fileless_events")) return;
  // An Error is true when it holds one, so the pop happens after success, when callLua has left
  // its table.
  if (!callLua("get_fileless_events")) lua_pop(vm_, 1);
}

template <class F>
bool DiscoveryPlugin::replayed(const std::string& calls, const std::string& result, F&& take) {
  // Once an interpreter exists its script may hold state of its own, so replays stop and later
  // questions go to it. A false return tells the caller to ask the script.
  if (vm_ != nullptr || closed_ || !known_ || !replayer_ || artifact_ == nullptr) return false;
  return replayer_->Replay(calls, result, artifact_, LogPrefix(), selection_, std::forward<F>(take));
}

Result<std::string> DiscoveryPlugin::GetEventName() {
  if (known_) return known_->Event;
  return identity("get_event_name", Sprintf("lua:%s/%s/%s", platform_, category_, ecosystem_));
}
Result<std::string> DiscoveryPlugin::GetScannerName() {
  if (known_) return known_->Name;
  return identity("get_scanner_name", ecosystem_);
}
Result<std::string> DiscoveryPlugin::GetScannerDescription() {
  if (known_) return known_->Description;
  return identity("get_scanner_description", Sprintf("Lua discovery plugin: %s", ecosystem_));
}

Result<std::vector<std::string>> DiscoveryPlugin::GetScannerGroups() {
  if (known_) return known_->Groups;
  if (!hasLuaFunction(vm_, "get_scanner_groups")) return DefaultGroups(category_);
  RETURN_IF_ERROR(callLua("get_scanner_groups"));
  // Empty strings are kept, but values that are not strings are dropped, so {1, 2} ends up empty
  // and gets the category's defaults.
  auto groups = popStrings(false);
  if (groups.empty()) return DefaultGroups(category_);
  return groups;
}

bool DiscoveryPlugin::HasLocalhostScanPaths() const {
  if (known_) return known_->HasLocalhost;
  return hasLuaFunction(vm_, "get_localhost_scan_paths");
}

Result<std::vector<std::string>> DiscoveryPlugin::GetLocalhostScanPaths() {
  RETURN_IF_ERROR(callLua("get_localhost_scan_paths"));
  return popStrings(false);
}

Result<std::vector<std::string>> DiscoveryPlugin::GetFilelessEvents() {
  // A script recorded as not defining the function is answered without making an interpreter for
  // it.
  if (known_ && !known_->HasFileless && vm_ == nullptr) return std::vector<std::string>{};
  if (known_) {
    std::vector<std::string> out;
    if (replayed(known_->FilelessCalls, known_->Fileless, [&](lua_State* L, int idx) { out = NonEmptyStrings(L, idx); })) {
      // Noted so that boundLate repeats the call should an interpreter be made later.
      filelessReplayed_ = true;
      return out;
    }
  }
  if (!hasLuaFunction(VM(), "get_fileless_events")) return std::vector<std::string>{};
  RETURN_IF_ERROR(callLua("get_fileless_events"));
  return popStrings(true);
}

// Tries the recorded call first. If the replay does not match, callLua makes the interpreter,
// which passes through madeLate, the binding and boundLate before discover itself runs.
Result<DiscoverResult> DiscoveryPlugin::DiscoverRaw() {
  if (artifact_ == nullptr) return Errorf("SetArtifact must be called before Discover for plugin %s/%s", platform_, ecosystem_);
  if (known_) {
    DiscoverResult res;
    if (replayed(known_->DiscoverCalls, known_->Discover, [&](lua_State* L, int idx) { res = DiscoverResultAt(L, idx); })) {
      return res;
    }
  }
  RETURN_IF_ERROR(callLua("discover"));
  DiscoverResult res = DiscoverResultAt(vm_, -1);
  lua_pop(vm_, 1);
  return res;
}

// Flattens the event form in event-name order. A path listed under two events appears twice.
Result<std::vector<std::string>> DiscoveryPlugin::Discover() {
  ASSIGN_OR_RETURN(auto raw, DiscoverRaw());
  if (raw.sequential) return raw.paths;
  std::vector<std::string> out;
  for (const auto& [_, paths] : raw.events) out.insert(out.end(), paths.begin(), paths.end());
  return out;
}

CollectionPlugin::CollectionPlugin(VMFactory make, CollectionIdentity known, std::string platform,
                                   std::string category, std::string ecosystem, std::string label)
    : luaPlugin(std::move(make), std::move(platform), std::move(category), std::move(ecosystem), std::move(label)),
      known_(std::move(known)) {}

Result<std::string> CollectionPlugin::GetSubscribedEvent() {
  if (known_) return known_->Event;
  return identity("subscribe_to_event", Sprintf("lua:%s/%s/%s", platform_, category_, ecosystem_));
}
Result<std::string> CollectionPlugin::GetCollectorName() {
  if (known_) return known_->Name;
  return identity("get_collector_name", ecosystem_);
}

// The two questions are asked in the same order each time, with the record set aside so that they
// reach the script.
void CollectionPlugin::madeLate() {
  // Loading asked the script for these; a script may keep state when asked.
  auto known = std::move(known_);
  known_.reset();
  (void)GetSubscribedEvent();
  (void)GetCollectorName();
  known_ = std::move(known);
}

// The description is not part of CollectionIdentity, so asking for it makes the interpreter. A
// function that is not defined and a failed call both give an empty string.
std::string CollectionPlugin::GetCollectorDescription() {
  if (!hasLuaFunction(VM(), "get_collector_description")) return "";
  auto r = callLuaString("get_collector_description");
  return r.ok() ? *r : "";
}

Error CollectionPlugin::Collect(const std::string& path) {
  if (artifact_ == nullptr) return Errorf("SetArtifact must be called before Collect for plugin %s/%s", platform_, ecosystem_);
  return callLuaNoResult("collect", {path});
}

// Makes a deferred interpreter, as the record does not say whether the script defines finalize.
bool CollectionPlugin::HasFinalize() { return hasLuaFunction(VM(), "finalize"); }

// Does not check that finalize exists; calling it without one is a Lua error, so HasFinalize is to
// be asked first.
Error CollectionPlugin::Finalize() {
  if (artifact_ == nullptr) {
    return Errorf("SetArtifact must be called before Finalize for plugin %s/%s", platform_, ecosystem_);
  }
  return callLuaNoResult("finalize");
}

// Takes null so that the result of VM() can be passed straight in; a plug-in without an
// interpreter then has no functions. The stack is left as found.
bool hasLuaFunction(lua_State* vm, const std::string& name) {
  if (vm == nullptr) return false;
  lua_getglobal(vm, name.c_str());
  bool fn = lua_type(vm, -1) == LUA_TFUNCTION;
  lua_pop(vm, 1);
  return fn;
}

// Passes when no count can be read, as for host functions. A trailing "..." is not counted, so
// collect(...) has 0 named parameters and fails where 1 is expected.
Error validateParameterCount(lua_State* vm, int idx, const std::string& name, int params, const std::string& plugin) {
  auto n = namedParameterCount(vm, idx);
  if (!n || *n == params) return {};
  return Errorf("plugin %s: %s expects %d parameter(s), got %d", plugin, name, params, *n);
}

Error validateLuaFunction(lua_State* vm, const std::string& name, int params, const std::string& plugin) {
  lua_getglobal(vm, name.c_str());
  Error err;
  // Nil is told apart from other wrong types so that the message can say the function is missing.
  if (lua_isnil(vm, -1)) {
    err = Errorf("plugin %s missing required function: %s", plugin, name);
  } else if (lua_type(vm, -1) == LUA_TFUNCTION) {
    err = validateParameterCount(vm, -1, name, params, plugin);
  } else {
    err = Errorf("plugin %s: %s must be a function, got %s", plugin, name, luaL_typename(vm, -1));
  }
  lua_pop(vm, 1);
  return err;
}

std::pair<bool, Error> validateOptionalLuaFunction(lua_State* vm, const std::string& name, int params,
                                                   const std::string& plugin) {
  lua_getglobal(vm, name.c_str());
  std::pair<bool, Error> out{false, {}};
  if (lua_type(vm, -1) == LUA_TFUNCTION) {
    out = {true, validateParameterCount(vm, -1, name, params, plugin)};
  } else if (!lua_isnil(vm, -1)) {
    // A value such as false is defined but not callable and is refused; nil alone counts as left
    // out.
    out.second = Errorf("plugin %s: %s must be a function, got %s", plugin, name, luaL_typename(vm, -1));
  }
  lua_pop(vm, 1);
  return out;
}

Result<std::shared_ptr<DiscoveryPlugin>> NewDiscoveryPlugin(lua_State* vm, const std::string& platform,
                                                            const std::string& category, const std::string& ecosystem,
                                                            const std::string& label) {
  std::string name = Sprintf("discovery/%s/%s/%s", platform, category, ecosystem);
  RETURN_IF_ERROR(validateLuaFunction(vm, "discover", 0, name));
  for (const char* g : {"get_event_name", "get_scanner_name", "get_scanner_description", "get_scanner_groups",
                        "get_localhost_scan_paths", "get_fileless_events"}) {
    RETURN_IF_ERROR(validateOptionalLuaFunction(vm, g, 0, name).second);
  }
  // Ownership of vm passes here. On the error returns above it still belongs to the caller, who
  // has to close it.
  return std::make_shared<DiscoveryPlugin>(vm, platform, category, ecosystem, label);
}

Result<std::shared_ptr<CollectionPlugin>> NewCollectionPlugin(lua_State* vm, const std::string& platform,
                                                              const std::string& category,
                                                              const std::string& ecosystem, const std::string& label) {
  std::string name = Sprintf("collection/%s/%s/%s", platform, category, ecosystem);
  // The path is the one argument, matching what Collect passes.
  RETURN_IF_ERROR(validateLuaFunction(vm, "collect", 1, name));
  for (const char* g : {"subscribe_to_event", "get_collector_name", "get_collector_description", "finalize"}) {
    RETURN_IF_ERROR(validateOptionalLuaFunction(vm, g, 0, name).second);
  }
  return std::make_shared<CollectionPlugin>(vm, platform, category, ecosystem, label);
}

// Runs no checks, since there is no interpreter to look into yet.
std::shared_ptr<DiscoveryPlugin> NewDeferredDiscoveryPlugin(VMFactory make, DiscoveryRecord record,
                                                            std::shared_ptr<Replayer> replayer,
                                                            const std::string& platform, const std::string& category,
                                                            const std::string& ecosystem, const std::string& label) {
  return std::make_shared<DiscoveryPlugin>(std::move(make), std::move(record), std::move(replayer), platform, category,
                                           ecosystem, label);
}

std::shared_ptr<CollectionPlugin> NewDeferredCollectionPlugin(VMFactory make, CollectionIdentity known,
                                                              const std::string& platform, const std::string& category,
                                                              const std::string& ecosystem, const std::string& label) {
  return std::make_shared<CollectionPlugin>(std::move(make), std::move(known), platform, category, ecosystem, label);
}

// Prints the message to stderr and waits for a line on standard input. Guard wraps the body as it
// does for host functions called from Lua.
int luaBreakpoint(lua_State* L) {
  return Guard(L, [&] {
    std::string msg = OptString(L, 1).value_or("breakpoint hit \xE2\x80\x94 press Enter to continue");
    std::string line = msg + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Waiting on input that is not a person would hang a pipeline run.
    if (!::isatty(STDIN_FILENO)) {
      logger::Infof("%s breakpoint: standard input is not a terminal; continuing", BindingOf(L).prefix);
      return 0;
    }
    // Reads up to the newline, so the rest of a typed line does not satisfy the next breakpoint;
    // end of input also continues.
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
    }
    return 0;
  });
}

}  // namespace kestrix::luaplugin::plugin

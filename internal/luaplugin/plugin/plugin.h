#pragma once
// A loaded plug-in: one Lua interpreter that ran one init.lua, with the
// names of its directories. Discovery plug-ins find files, collection
// plug-ins turn files into packages; both are checked when created, called
// through protected calls, and bound to a scan target before they scan.
#include <lua.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/package.h"
#include "internal/luaplugin/plugin/replay.h"
#include "internal/luaplugin/plugin/selection.h"

namespace kestrix::luaplugin::plugin {

// What discover returned: a list of paths, or paths per event name.
struct DiscoverResult {
  bool sequential = true;
  std::vector<std::string> paths;
  // Sorted by event name, so runs repeat.
  std::vector<std::pair<std::string, std::vector<std::string>>> events;
};

// Makes a plug-in's interpreter: runs its init.lua in a fresh state.
using VMFactory = std::function<Result<lua_State*>()>;

class luaPlugin {
 public:
  luaPlugin(lua_State* vm, std::string platform, std::string category, std::string ecosystem, std::string label);
  // The interpreter is made on first use; until then artifact and deadline
  // are kept and applied to it when it is made.
  luaPlugin(VMFactory make, std::string platform, std::string category, std::string ecosystem, std::string label);
  virtual ~luaPlugin();
  luaPlugin(const luaPlugin&) = delete;
  luaPlugin& operator=(const luaPlugin&) = delete;

  const std::string& Platform() const { return platform_; }
  const std::string& Category() const { return category_; }
  const std::string& Ecosystem() const { return ecosystem_; }
  const std::string& Label() const { return label_; }
  // Makes the interpreter when it is not made yet; null once closed (or when
  // it cannot be made).
  lua_State* VM();
  // Whether the interpreter is made.
  bool Made() const { return vm_ != nullptr; }
  std::string LogPrefix() const;

  // A shared selection lets the file queries of the plug-ins of one scan use one index.
  void SetArtifact(artifacts::Artifact* artifact, std::shared_ptr<SharedSelection> selection = nullptr);
  void SetArtifactWithPushFn(artifacts::Artifact* artifact, PushFunc push);
  void Close();

  // Calls past the run's deadline end with an error; nothing (the default)
  // leaves each call to its own budget alone.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  // The budget the plug-ins of a scan share (none: each call has its own only).
  void SetScanBudget(std::shared_ptr<ScanBudget> scan) { scan_ = std::move(scan); }
  // How many packages the last call pushed: none reach the scan when the
  // call ended past a limit.
  std::int64_t LastCallPushed() const { return lastPushed_; }

  // Calls the global with the string arguments, keeping one result: a table
  // (left on the stack for the caller to pop) or a string.
  Error callLua(const std::string& name, const std::vector<std::string>& args = {});
  Result<std::string> callLuaString(const std::string& name, const std::vector<std::string>& args = {});
  // Calls the global with the arguments, keeping no result.
  Error callLuaNoResult(const std::string& name, const std::vector<std::string>& args = {});

 protected:
  // The string values of the table that callLua left, popped.
  std::vector<std::string> popStrings(bool skipEmpty);
  // The interpreter, made when needed.
  Result<lua_State*> ensureVM();
  // Brings a just-made interpreter to where loading would have left it.
  virtual void madeLate() {}
  // The same once the binding and the deadline are applied to it.
  virtual void boundLate() {}

  lua_State* vm_;
  VMFactory make_;
  bool closed_ = false;
  // Kept for an interpreter that is not made yet.
  std::function<void(lua_State*)> bind_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::shared_ptr<ScanBudget> scan_;
  std::int64_t lastPushed_ = 0;
  std::string platform_, category_, ecosystem_, label_;
  artifacts::Artifact* artifact_ = nullptr;
  std::shared_ptr<SharedSelection> selection_;

 private:
  Error pcall(const std::string& name, const std::vector<std::string>& args, int results);
  Result<std::string> identity(const char* global, const std::string& fallback);
  friend class DiscoveryPlugin;
  friend class CollectionPlugin;
};

class DiscoveryPlugin : public luaPlugin {
 public:
  using luaPlugin::luaPlugin;
  // Answers what record holds; its calls are replayed by replayer until one
  // answers otherwise, and only then is the interpreter made.
  DiscoveryPlugin(VMFactory make, DiscoveryRecord record, std::shared_ptr<Replayer> replayer, std::string platform,
                  std::string category, std::string ecosystem, std::string label);
  Result<std::string> GetEventName();
  Result<std::string> GetScannerName();
  Result<std::string> GetScannerDescription();
  Result<std::vector<std::string>> GetScannerGroups();
  bool HasLocalhostScanPaths() const;
  Result<std::vector<std::string>> GetLocalhostScanPaths();
  Result<std::vector<std::string>> GetFilelessEvents();
  Result<DiscoverResult> DiscoverRaw();
  Result<std::vector<std::string>> Discover();

 private:
  void madeLate() override;
  void boundLate() override;
  // Replays calls; on a match result (decoded) is handed to take.
  template <class F>
  bool replayed(const std::string& calls, const std::string& result, F&& take);
  std::optional<DiscoveryRecord> known_;
  std::shared_ptr<Replayer> replayer_;
  // get_fileless_events was answered by a replay; a late interpreter is asked it too.
  bool filelessReplayed_ = false;
};

// What loading a collection plug-in reads from its script, known ahead of
// its interpreter.
struct CollectionIdentity {
  std::string Event, Name;
};

class CollectionPlugin : public luaPlugin {
 public:
  using luaPlugin::luaPlugin;
  CollectionPlugin(VMFactory make, CollectionIdentity known, std::string platform, std::string category,
                   std::string ecosystem, std::string label);
  Result<std::string> GetSubscribedEvent();
  Result<std::string> GetCollectorName();
  std::string GetCollectorDescription();
  Error Collect(const std::string& path);
  bool HasFinalize();
  Error Finalize();

 private:
  void madeLate() override;
  std::optional<CollectionIdentity> known_;
};

// Check the script's globals; on success the record owns the interpreter.
Result<std::shared_ptr<DiscoveryPlugin>> NewDiscoveryPlugin(lua_State* vm, const std::string& platform,
                                                            const std::string& category, const std::string& ecosystem,
                                                            const std::string& label);
Result<std::shared_ptr<CollectionPlugin>> NewCollectionPlugin(lua_State* vm, const std::string& platform,
                                                              const std::string& category,
                                                              const std::string& ecosystem, const std::string& label);
// A plug-in whose script is known to load and check as NewCollectionPlugin
// requires, with what it names; its interpreter is made on first use.
std::shared_ptr<DiscoveryPlugin> NewDeferredDiscoveryPlugin(VMFactory make, DiscoveryRecord record,
                                                            std::shared_ptr<Replayer> replayer,
                                                            const std::string& platform, const std::string& category,
                                                            const std::string& ecosystem, const std::string& label);
std::shared_ptr<CollectionPlugin> NewDeferredCollectionPlugin(VMFactory make, CollectionIdentity known,
                                                              const std::string& platform, const std::string& category,
                                                              const std::string& ecosystem, const std::string& label);

Error validateLuaFunction(lua_State* vm, const std::string& name, int params, const std::string& plugin);
// (defined, error)
std::pair<bool, Error> validateOptionalLuaFunction(lua_State* vm, const std::string& name, int params,
                                                   const std::string& plugin);
bool hasLuaFunction(lua_State* vm, const std::string& name);
// What discover's table at idx holds.
DiscoverResult DiscoverResultAt(lua_State* vm, int idx);
// The non-empty string values of the table at idx.
std::vector<std::string> NonEmptyStrings(lua_State* vm, int idx);
// The function is at idx.
Error validateParameterCount(lua_State* vm, int idx, const std::string& name, int params, const std::string& plugin);
// The named parameters of the Lua function at idx, read from its dumped
// header (the C API does not expose them); nothing for a host function.
std::optional<int> namedParameterCount(lua_State* vm, int idx);

// The default groups of a category directory.
std::vector<std::string> DefaultGroups(const std::string& category);

}  // namespace kestrix::luaplugin::plugin

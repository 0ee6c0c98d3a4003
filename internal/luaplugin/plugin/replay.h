#pragma once
// Discovery plug-ins of the built-in tree without an interpreter until one is
// needed. When the program is built, each one is run against canned answers
// of an empty target and the target functions it calls are written down with
// their arguments and answers (a trace). A scan replays the trace against its
// real target in one small shared interpreter that holds only the target
// functions: when every call answers as written down, the plug-in's Lua code
// would have run the same way and returned the written-down result, so that
// result is taken; at the first answer that differs the plug-in gets its own
// interpreter and runs for real.
#include <lua.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"
#include "internal/luaplugin/plugin/selection.h"

namespace kestrix::luaplugin::plugin {

class DiscoveryPlugin;

// A canonical, self-delimiting text of a Lua value made of nil, booleans,
// numbers, strings and tables of these (keys in a fixed order); nothing for
// other values, cycles or deeper nesting than kMaxDecodeDepth.
std::optional<std::string> EncodeValue(lua_State* L, int idx);
// Pushes the value encoded at the start of text and returns the length it
// took; nothing (and nothing pushed) when text does not start with one.
std::optional<std::size_t> DecodeValue(lua_State* L, std::string_view text);

// What a scan asks of a discovery plug-in until its files are matched.
struct DiscoveryRecord {
  std::string Event, Name, Description;
  std::vector<std::string> Groups;
  bool HasLocalhost = false;
  // Whether get_fileless_events is defined; its trace and encoded result.
  bool HasFileless = false;
  std::string FilelessCalls, Fileless;
  // The trace and encoded result of discover.
  std::string DiscoverCalls, Discover;
  bool operator==(const DiscoveryRecord&) const = default;
};

// Asks p what loading and binding ask (in that order), then runs
// get_fileless_events and discover with every target function replaced by a
// recorder. Nothing when a call made cannot be replayed (one with effects,
// or outside the few with canned answers) or a call fails. Leaves p's
// interpreter unfit for a scan: for a plug-in that is thrown away after.
Result<DiscoveryRecord> RecordDiscovery(DiscoveryPlugin& p);

// One interpreter with the target functions only, shared by the replays of
// the plug-ins of one tree; made at the first replay.
class Replayer {
 public:
  Replayer() = default;
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Replays calls against target with the binding a plug-in would have; on
  // success hands the decoded result (on the replay state) to take.
  template <class F>
  bool Replay(std::string_view calls, std::string_view result, artifacts::Artifact* target, const std::string& prefix,
              const std::shared_ptr<SharedSelection>& selection, F&& take) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!replayLocked(calls, result, target, prefix, selection)) return false;
    take(vm_, lua_gettop(vm_));
    lua_settop(vm_, 0);
    return true;
  }
  // How many traces were replayed to the end, how many stopped on a difference.
  int Matched() const { return matched_; }
  int Differed() const { return differed_; }

 private:
  bool replayLocked(std::string_view calls, std::string_view result, artifacts::Artifact* target,
                    const std::string& prefix, const std::shared_ptr<SharedSelection>& selection);
  std::mutex mu_;
  lua_State* vm_ = nullptr;
  void* binding_ = nullptr;
  int matched_ = 0, differed_ = 0;
};

}  // namespace kestrix::luaplugin::plugin

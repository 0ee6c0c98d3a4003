/*
 * Turns Lua values into a compact text and back, and uses that text both to write down the target
 * calls of a discovery plug-in and to check them later. RecordDiscovery swaps the functions of the
 * kestrix table for stubs that append name, arguments and answers to a shared recorder while the
 * plug-in runs. Replayer walks such a trace in its own interpreter, calls the registered functions
 * with the decoded arguments and compares the encoded answers with the recorded text. One call
 * reads as s12:get_platform()(s5:linux), and calls follow each other without a separator. Answers
 * are compared as text, so recording and replay must share one encoder.
 */
#include "internal/luaplugin/plugin/replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "internal/common/format.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/luahelp.h"
#include "internal/luaplugin/plugin/plugin.h"

namespace kestrix::luaplugin::plugin {
namespace {

// Appends the text of the value at idx to out; false for a value that has
// none, or whose text would be longer than budget (so that comparing a large
// answer with a short recorded one stops early).
bool encodeInto(lua_State* L, int idx, int depth, std::string& out, std::size_t budget) {
  // The table case pushes keys and values, which would make a negative index point elsewhere, so
  // it is made absolute first.
  idx = AbsIndex(L, idx);
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      if (budget < 1) return false;
      out += 'n';
      return true;
    case LUA_TBOOLEAN:
      if (budget < 1) return false;
      out += lua_toboolean(L, idx) ? 't' : 'f';
      return true;
    case LUA_TNUMBER: {
      char buf[40];
      // Seventeen significant digits bring a double back exactly, and the semicolon marks the end:
      // -0.5 becomes d-0.5; in the text.
      int n = std::snprintf(buf, sizeof buf, "d%.17g;", lua_tonumber(L, idx));
      if (n < 0 || static_cast<std::size_t>(n) > budget) return false;
      out += buf;
      return true;
    }
    case LUA_TSTRING: {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, idx, &n);
      // The length in front means the bytes need no escaping, so 'a:b' is written s3:a:b and
      // embedded zero bytes survive.
      std::string head = "s" + std::to_string(n) + ":";
      // Testing n first keeps budget - n from wrapping around.
      if (n > budget || head.size() > budget - n) return false;
      out += head;
      out.append(s, n);
      return true;
    }
    case LUA_TTABLE: {
      // The depth limit is also what ends a table that contains itself.
      if (depth >= kMaxDecodeDepth || !lua_checkstack(L, 3)) return false;
      if (budget < 2) return false;
      std::vector<std::pair<std::string, std::string>> pairs;
      // Starts at 2 for the two braces, so budget - used is what the remaining entries may take
      // and never goes below zero.
      std::size_t used = 2;
      bool ok = true;
      lua_pushnil(L);
      while (lua_next(L, idx) != 0) {
        std::string k, v;
        // Encoding never converts a key in place, so lua_next stays valid.
        ok = encodeInto(L, -2, depth + 1, k, budget - used) &&
             encodeInto(L, -1, depth + 1, v, budget - used - k.size());
        if (ok) used += k.size() + v.size();
        // Drops the value but leaves the key, which lua_next needs for its next step; on failure
        // the key goes too, so the stack is left as it was found.
        lua_pop(L, 1);
        if (!ok) {
          lua_pop(L, 1);
          break;
        }
        pairs.emplace_back(std::move(k), std::move(v));
      }
      if (!ok) return false;
      // lua_next gives no fixed order, so entries are sorted by their encoded text. Two equal
      // tables filled in different orders both read {s1:xd1;s1:yd2;}.
      std::sort(pairs.begin(), pairs.end());
      out += '{';
      for (const auto& [k, v] : pairs) out += k + v;
      out += '}';
      return true;
    }
    default:
      return false;
  }
}

// Parses the value at the start of text, pushing it; the length taken or nothing.
std::optional<std::size_t> decodeAt(lua_State* L, std::string_view text, int depth) {
  if (text.empty()) return std::nullopt;
  switch (text[0]) {
    case 'n':
      lua_pushnil(L);
      return 1;
    case 't':
    case 'f':
      lua_pushboolean(L, text[0] == 't');
      return 1;
    case 'd': {
      auto end = text.find(';');
      if (end == std::string_view::npos) return std::nullopt;
      std::string num(text.substr(1, end - 1));
      char* stop = nullptr;
      double d = std::strtod(num.c_str(), &stop);
      // The whole text between d and the semicolon must be a number; "d;" and trailing characters
      // are refused.
      if (num.empty() || stop != num.c_str() + num.size()) return std::nullopt;
      lua_pushnumber(L, d);
      return end + 1;
    }
    case 's': {
      auto colon = text.find(':');
      // A colon at position 1 means that no digit came before it.
      if (colon == std::string_view::npos || colon == 1) return std::nullopt;
      std::size_t n = 0;
      for (char c : text.substr(1, colon - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
        // A length beyond the whole text can never be met; giving up here also keeps n from
        // overflowing on a long row of digits.
        if (n > text.size()) return std::nullopt;
      }
      if (text.size() - colon - 1 < n) return std::nullopt;
      lua_pushlstring(L, text.data() + colon + 1, n);
      return colon + 1 + n;
    }
    case '{': {
      if (depth >= kMaxDecodeDepth || !lua_checkstack(L, 3)) return std::nullopt;
      lua_newtable(L);
      std::size_t at = 1;
      // Each break leaves at on the start of the failed entry, which is not a closing brace, so
      // the test after the loop sees the failure and pops the table. For {s1:ad1;} the key takes 4
      // and the value 3, at goes from 1 to 8, and 9 is returned.
      while (at < text.size() && text[at] != '}') {
        auto k = decodeAt(L, text.substr(at), depth + 1);
        if (!k) break;
        auto v = decodeAt(L, text.substr(at + *k), depth + 1);
        if (!v) {
          lua_pop(L, 1);
          break;
        }
        // Lua raises an error when nil is used as a key, so such an entry is refused before
        // lua_rawset.
        if (lua_isnil(L, -2)) {
          lua_pop(L, 2);
          break;
        }
        lua_rawset(L, -3);
        at += *k + *v;
      }
      if (at >= text.size() || text[at] != '}') {
        lua_pop(L, 1);
        return std::nullopt;
      }
      return at + 1;
    }
    default:
      return std::nullopt;
  }
}

// What the recording stubs of one plug-in share.
struct recorder {
  std::string calls;
  // Once false it stays false for the whole recording, so one call that cannot be replayed, in
  // either function, rejects the record.
  bool usable = true;
};

// The target functions a trace may hold: they only read the target, and
// their answers on an empty target are known.
enum class canned { none, emptyList, linuxName };

// A name added here also needs an answer in recordingStub that equals what the real function gives
// on an empty target, or replays would differ each time.
canned cannedAnswer(std::string_view name) {
  static constexpr std::string_view lists[] = {
      "get_file_list",   "find_files_by_name", "find_files_by_name_icase", "find_files_by_suffix",
      "find_files_by_path_regex", "glob_find_files", "get_home_dirs",     "get_env_vars",
  };
  for (auto l : lists) {
    if (l == name) return canned::emptyList;
  }
  if (name == "get_platform") return canned::linuxName;
  return canned::none;
}

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// "(" value... ")" of the stack from first to the top, at most budget long.
bool encodeTuple(lua_State* L, int first, std::string& out, std::size_t budget = kNoLimit) {
  if (budget < 2 || !lua_checkstack(L, 3)) return false;
  std::size_t start = out.size();
  out += '(';
  for (int i = first; i <= lua_gettop(L); ++i) {
    // One character of the budget is kept back for the closing parenthesis.
    if (!encodeInto(L, i, 0, out, budget - 1 - (out.size() - start))) return false;
  }
  if (out.size() - start + 1 > budget) return false;
  out += ')';
  return true;
}

// Stands in for one target function; upvalue 1 is the recorder and upvalue 2 the function's name.
// The arguments are encoded before the answer is pushed, so the answer then sits alone at args +
// 1.
int recordingStub(lua_State* L) {
  auto* rec = static_cast<recorder*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::size_t n = 0;
  const char* name = lua_tolstring(L, lua_upvalueindex(2), &n);
  canned answer = cannedAnswer(std::string_view(name, n));
  std::string call;
  lua_pushvalue(L, lua_upvalueindex(2));
  bool ok = encodeInto(L, -1, 0, call, kNoLimit);
  lua_pop(L, 1);
  ok = ok && encodeTuple(L, 1, call);
  int args = lua_gettop(L);
  if (answer == canned::emptyList) {
    lua_newtable(L);
  } else if (answer == canned::linuxName) {
    lua_pushliteral(L, "linux");
  } else {
    ok = false;
    lua_pushnil(L);
  }
  ok = ok && encodeTuple(L, args + 1, call);
  // No Lua error is raised here: the script gets its answer or nil and runs on, and
  // RecordDiscovery refuses the record at the end.
  if (!ok) {
    rec->usable = false;
  } else {
    rec->calls += call;
  }
  return 1;
}

// The extent of "(" value... ")" at the start of text, checked by decoding it.
std::optional<std::size_t> tupleLength(lua_State* L, std::string_view text, int* count) {
  if (text.empty() || text[0] != '(') return std::nullopt;
  std::size_t at = 1;
  int n = 0;
  while (at < text.size() && text[at] != ')') {
    // The decoded values stay on the stack. Replay passes them on as call arguments; a caller that
    // wants just the length must reset the top itself.
    if (!lua_checkstack(L, 2)) return std::nullopt;
    auto v = decodeAt(L, text.substr(at), 0);
    if (!v) return std::nullopt;
    at += *v;
    ++n;
  }
  if (at >= text.size()) return std::nullopt;
  if (count != nullptr) *count = n;
  return at + 1;
}

}  // namespace

std::optional<std::string> EncodeValue(lua_State* L, int idx) {
  std::string out;
  if (!encodeInto(L, idx, 0, out, kNoLimit)) return std::nullopt;
  return out;
}

std::optional<std::size_t> DecodeValue(lua_State* L, std::string_view text) { return decodeAt(L, text, 0); }

Result<DiscoveryRecord> RecordDiscovery(DiscoveryPlugin& p) {
  DiscoveryRecord r;
  // What making its scanner asks, in that order.
  ASSIGN_OR_RETURN(r.Event, p.GetEventName());
  ASSIGN_OR_RETURN(r.Name, p.GetScannerName());
  ASSIGN_OR_RETURN(r.Description, p.GetScannerDescription());
  ASSIGN_OR_RETURN(r.Groups, p.GetScannerGroups());
  r.HasLocalhost = p.HasLocalhostScanPaths();
  lua_State* L = p.VM();
  if (L == nullptr) return Error::New("the plugin has no interpreter");

  // The stubs hold a plain pointer to this local, so they have to be taken out of the table before
  // the function returns.
  recorder rec;
  const std::vector<std::string> names = BoundFunctionNames();
  auto stubs = [&](bool install) {
    lua_getglobal(L, "kestrix");
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      // lua_setglobal pops one copy; the other stays for setting the fields below.
      lua_pushvalue(L, -1);
      lua_setglobal(L, "kestrix");
    }
    for (const auto& n : names) {
      if (install) {
        lua_pushlightuserdata(L, &rec);
        PushString(L, n);
        lua_pushcclosure(L, recordingStub, 2);
      } else {
        lua_pushnil(L);
      }
      lua_setfield(L, -2, n.c_str());
    }
    lua_pop(L, 1);
  };
  stubs(true);
  auto run = [&](const char* fn, std::string& calls, std::string& result) -> Error {
    // Needed for the second run as well, since the first one moved the string away.
    rec.calls.clear();
    RETURN_IF_ERROR(p.callLua(fn));
    auto v = EncodeValue(L, -1);
    lua_pop(L, 1);
    if (!v) return Errorf("%s returned a value that cannot be recorded", fn);
    result = std::move(*v);
    calls = std::move(rec.calls);
    return {};
  };
  Error err;
  // Runs before discover, as in a scan, because a script may keep state from this call that
  // discover then reads.
  r.HasFileless = hasLuaFunction(L, "get_fileless_events");
  if (r.HasFileless) err = run("get_fileless_events", r.FilelessCalls, r.Fileless);
  if (!err) err = run("discover", r.DiscoverCalls, r.Discover);
  // Reached after a failed run too, since errors are held in err instead of being returned at
  // once.
  stubs(false);
  if (err) return err;
  // Checked after err, so a script that fails on a nil answer reports its own error and not this
  // one.
  if (!rec.usable) return Error::New("the plugin calls target functions that cannot be replayed");
  return r;
}

Replayer::~Replayer() {
  if (vm_ != nullptr) lua_close(vm_);
}

// Replay holds mu_ while this runs. Mismatches leave the loop by break, not return, so the
// clean-up and the counting below still take place.
bool Replayer::replayLocked(std::string_view calls, std::string_view result, artifacts::Artifact* target,
                            const std::string& prefix, const std::shared_ptr<SharedSelection>& selection) {
  if (target == nullptr) return false;
  if (vm_ == nullptr) {
    vm_ = luaL_newstate();
    if (vm_ == nullptr) return false;
    registerArtifactFunctions(vm_, nullptr, nullptr, "", nullptr);
    lua_getglobal(vm_, "kestrix");
    lua_getfield(vm_, -1, "get_file_list");
    // The first upvalue of a registered function is read as the Binding. Pointing that one object
    // at a new target redirects the functions without registering them again.
    lua_getupvalue(vm_, -1, 1);
    binding_ = lua_touserdata(vm_, -1);
    lua_settop(vm_, 0);
  }
  if (binding_ == nullptr) return false;
  auto& b = *static_cast<Binding*>(binding_);
  b.artifact = target;
  b.prefix = prefix;
  b.selection = selection;
  bool same = true;
  std::size_t at = 0;
  std::string got;
  while (same && at < calls.size()) {
    lua_settop(vm_, 0);
    lua_getglobal(vm_, "kestrix");
    auto name = decodeAt(vm_, calls.substr(at), 0);
    if (!name || lua_type(vm_, -1) != LUA_TSTRING) {
      same = false;
      break;
    }
    // Swaps the name for the function of that name. The stack is then the table at 1, the function
    // at fn and the arguments above it.
    lua_rawget(vm_, 1);
    int fn = lua_gettop(vm_);
    int nargs = 0;
    auto args = tupleLength(vm_, calls.substr(at + *name), &nargs);
    if (!args || lua_type(vm_, fn) != LUA_TFUNCTION) {
      same = false;
      break;
    }
    auto want = calls.substr(at + *name + *args);
    std::size_t wantLen = 0;
    {
      // The recorded answers are decoded just to learn their length, then dropped, so that the
      // arguments are on top again for lua_pcall.
      int top = lua_gettop(vm_);
      auto len = tupleLength(vm_, want, nullptr);
      lua_settop(vm_, top);
      if (!len) {
        same = false;
        break;
      }
      wantLen = *len;
    }
    if (lua_pcall(vm_, nargs, LUA_MULTRET, 0) != 0) {
      same = false;
      break;
    }
    got.clear();
    // The results now start where the function was. With ({}) recorded, the limit is 4, so an
    // answer of one path fails at its first key without encoding the rest.
    same = encodeTuple(vm_, fn, got, wantLen) && got == want.substr(0, wantLen);
    at += *name + *args + wantLen;
  }
  lua_settop(vm_, 0);
  // The interpreter is kept for later replays, so it must not hold on to this target or selection
  // in between.
  b.artifact = nullptr;
  b.selection = nullptr;
  // The recorded result must still decode; the value itself is not kept.
  if (same) same = DecodeValue(vm_, result).has_value();
  lua_settop(vm_, 0);
  if (same) {
    ++matched_;
  } else {
    ++differed_;
  }
  return same;
}

}  // namespace kestrix::luaplugin::plugin

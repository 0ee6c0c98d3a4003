#pragma once
// What a plug-in may spend. Each call into a script (its init.lua, discover,
// collect and the others) has an instruction limit and a time limit, checked
// by a hook the interpreter runs every kHookCount instructions and by every
// host function that can run long inside C (the pattern matcher counts its
// steps as instructions). Each interpreter has a memory limit over its whole
// footprint: what its allocator holds, what it pushed and what host
// functions hold for it. It may hold a few file handles at once, and push a
// bounded number of packages. The plug-ins of one scan share a time budget
// as well. A call past a limit ends with an error naming the limit; the
// scan goes on.
#include <lua.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace kestrix::luaplugin::plugin {

struct CallBudget {
  // Lua instructions one call may run (steps of the pattern matcher count alike).
  std::int64_t Instructions = 5'000'000'000LL;
  // Wall time one call may take.
  std::chrono::milliseconds Time = std::chrono::seconds(20);
  // Bytes one interpreter may hold, what it pushed included.
  std::size_t Memory = std::size_t{256} << 20;
  // File handles one plug-in may hold open at once.
  int Handles = 32;
  // Packages one plug-in may push in a scan.
  std::int64_t Packages = 100'000;
};

// The budget of interpreters made from now on; tests make it small.
CallBudget DefaultCallBudget();
void SetDefaultCallBudget(const CallBudget& b);

// What all interpreters may hold together (1 GiB); tests make it small.
std::size_t SharedMemoryLimit();
void SetSharedMemoryLimit(std::size_t bytes);
std::size_t SharedMemoryUsed();

// The time all plug-in calls of one scan may take together (one minute),
// for budgets made from now on; tests make it small.
std::chrono::milliseconds DefaultScanTime();
void SetDefaultScanTime(std::chrono::milliseconds t);

// What the plug-ins of one scan spend together: the time of their calls
// (parallel calls each count), and the packages they pushed, which stay in
// the shared memory count until the budget goes with its scan.
class ScanBudget {
 public:
  ScanBudget();
  explicit ScanBudget(std::chrono::milliseconds time);
  ~ScanBudget();
  ScanBudget(const ScanBudget&) = delete;
  ScanBudget& operator=(const ScanBudget&) = delete;

  std::chrono::milliseconds Time() const { return time_; }
  std::chrono::nanoseconds Spent() const;
  // The plug-in calls in progress, and those the run's deadline ended, as
  // "[label:ecosystem] function()", in the order they began.
  std::vector<std::string> Running() const;

 private:
  friend class CallScope;
  std::chrono::milliseconds time_;
  mutable std::mutex mu_;
  std::chrono::nanoseconds spent_{0};
  std::uint64_t nextCall_ = 0;
  std::map<std::uint64_t, std::string> running_;
  std::vector<std::string> endedByDeadline_;
  std::size_t pushed_ = 0;
};

// A fresh interpreter (no library opened) under the default budget.
lua_State* NewBudgetedState();
// Closes an interpreter from NewBudgetedState (or any other).
void CloseState(lua_State* L);

// The error of a call that ran past a limit.
class BudgetExceeded : public ErrorBase {
 public:
  explicit BudgetExceeded(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

// Something a call holds open (a file handle): closed when the call ends.
class CallResource {
 public:
  virtual ~CallResource() = default;
  virtual void EndOfCall() = 0;
};

// One call into the script: the instruction count and the clock start
// here; the run's deadline and the scan's budget, when given, end the call
// too. what names the call ("[custom:x] discover()") while it runs.
class CallScope {
 public:
  CallScope(lua_State* L, std::optional<std::chrono::steady_clock::time_point> runDeadline,
            ScanBudget* scan = nullptr, std::string what = "");
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  // The limit the call ran past (a BudgetExceeded), or no error. Asked
  // before the call, it tells that the call may not start at all.
  Error Exceeded() const;
  // The packages pushed in this call (so far): dropped when it ends past a limit.
  std::int64_t Pushed() const;

 private:
  lua_State* L_;
  bool outer_ = false;
  ScanBudget* scan_ = nullptr;
  std::uint64_t id_ = 0;
  std::string what_;
  std::chrono::steady_clock::time_point start_;
};

// Whether the interpreter can take n more bytes (never once its call is
// past a limit); a host function asks before it pushes a large string or
// grows a buffer of its own, so that a refusal does not skip its
// destructors.
bool MemoryLeft(lua_State* L, std::size_t n);
// Marks the call as past a memory limit (a host function refused to hold n bytes).
void NoteMemoryExceeded(lua_State* L, std::size_t n);

// Counts n steps of work a host function did inside C against the call's
// instruction limit, and looks at its clock when check is set. False once
// the call is past any limit: the host function then stops and raises
// ExceededText, and every later instruction of the call raises it too.
bool SpendSteps(lua_State* L, std::int64_t n, bool check = true);
// Whether the call in progress is past a limit (no clock read).
bool CallExceeded(lua_State* L);
// The text of the limit the call ran past; lives as long as the interpreter.
const char* ExceededText(lua_State* L);

// Counts a package of about bytes pushed by the call in progress; false
// (with the call past its memory or package limit) when it does not fit.
bool ChargePush(lua_State* L, std::size_t bytes, std::int64_t packages = 1);

// Holds r open for the call in progress; false when the plug-in holds its
// limit of handles already. Release before r goes; a call that ends closes
// what it still holds.
bool AcquireHandle(lua_State* L, CallResource* r);
void ReleaseHandle(lua_State* L, CallResource* r);
// Whether the plug-in may hold one more handle; its handle limit.
bool HandleAvailable(lua_State* L);
int HandleLimit(lua_State* L);

}  // namespace kestrix::luaplugin::plugin

#pragma once
// What a plug-in may spend. Each call into a script (its init.lua, discover,
// collect and the others) has an instruction limit and a time limit, checked
// by a hook the interpreter runs every kHookCount instructions; each
// interpreter has a memory limit, kept by its own allocator. A call past a
// limit ends with an error naming the limit; the scan goes on.
#include <lua.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/common/error.h"

namespace kestrix::luaplugin::plugin {

struct CallBudget {
  // Lua instructions one call may run.
  std::int64_t Instructions = 5'000'000'000LL;
  // Wall time one call may take.
  std::chrono::milliseconds Time = std::chrono::seconds(20);
  // Bytes one interpreter may hold.
  std::size_t Memory = std::size_t{256} << 20;
};

// The budget of interpreters made from now on; tests make it small.
CallBudget DefaultCallBudget();
void SetDefaultCallBudget(const CallBudget& b);

// What all interpreters may hold together (1 GiB); tests make it small.
std::size_t SharedMemoryLimit();
void SetSharedMemoryLimit(std::size_t bytes);
std::size_t SharedMemoryUsed();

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

// One call into the script: the instruction count and the clock start
// here; the run's deadline, when given, ends the call too.
class CallScope {
 public:
  CallScope(lua_State* L, std::optional<std::chrono::steady_clock::time_point> runDeadline);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  // The limit the call ran past (a BudgetExceeded), or no error.
  Error Exceeded() const;

 private:
  lua_State* L_;
  bool outer_ = false;
};

// Whether the interpreter can take n more bytes; a host function asks before
// it pushes a large string, so that a refusal does not skip its destructors.
bool MemoryLeft(lua_State* L, std::size_t n);
// Marks the call as past a memory limit (a host function refused to push n bytes).
void NoteMemoryExceeded(lua_State* L, std::size_t n);

}  // namespace kestrix::luaplugin::plugin

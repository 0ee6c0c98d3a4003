#include "internal/luaplugin/plugin/budget.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal/common/duration.h"
#include "internal/common/format.h"

namespace kestrix::luaplugin::plugin {
namespace {

// How many instructions run between two looks at the budget.
constexpr int kHookCount = 10000;

using Clock = std::chrono::steady_clock;

enum class Limit { None, Instructions, Time, Memory, SharedMemory, RunDeadline };

// What all interpreters hold together, against SharedMemoryLimit: discovery
// plug-ins run side by side, and each may come near its own limit.
std::atomic<std::size_t> allUsed{0};
std::atomic<std::size_t> sharedLimit{std::size_t{1} << 30};

struct vmBudget {
  CallBudget limits;
  std::size_t used = 0;
  // Of the call in progress.
  bool inCall = false;
  std::int64_t executed = 0;
  Clock::time_point callEnd;
  std::optional<Clock::time_point> runDeadline;
  Limit exceeded = Limit::None;
  // The hook's message: luaL_error jumps over the hook's frame, so no C++
  // object may be alive there.
  char text[160] = {};
};

std::mutex defaultsMu;
CallBudget defaults;

void* budgetAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
  auto* b = static_cast<vmBudget*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    b->used -= osize;
    allUsed.fetch_sub(osize, std::memory_order_relaxed);
    return nullptr;
  }
  // Lua takes a shrinking block never to fail.
  if (nsize > osize) {
    std::size_t more = nsize - osize;
    if (b->used + more > b->limits.Memory) {
      if (b->inCall && b->exceeded == Limit::None) b->exceeded = Limit::Memory;
      return nullptr;
    }
    if (allUsed.fetch_add(more, std::memory_order_relaxed) + more > sharedLimit.load(std::memory_order_relaxed)) {
      allUsed.fetch_sub(more, std::memory_order_relaxed);
      if (b->inCall && b->exceeded == Limit::None) b->exceeded = Limit::SharedMemory;
      return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (p == nullptr) {
      allUsed.fetch_sub(more, std::memory_order_relaxed);
      return nullptr;
    }
    b->used += more;
    return p;
  }
  void* p = std::realloc(ptr, nsize);
  if (p == nullptr) return nullptr;
  b->used -= osize - nsize;
  allUsed.fetch_sub(osize - nsize, std::memory_order_relaxed);
  return p;
}

vmBudget* budgetOf(lua_State* L) {
  void* ud = nullptr;
  if (lua_getallocf(L, &ud) != budgetAlloc) return nullptr;
  return static_cast<vmBudget*>(ud);
}

std::string limitText(const vmBudget& b) {
  switch (b.exceeded) {
    case Limit::Instructions:
      return Sprintf("plugin call exceeded its instruction limit (%d instructions)", b.limits.Instructions);
    case Limit::Time:
      return Sprintf("plugin call exceeded its time limit (%s)", FormatDuration(b.limits.Time));
    case Limit::Memory:
      return Sprintf("plugin exceeded its memory limit (%d bytes)", b.limits.Memory);
    case Limit::SharedMemory:
      return Sprintf("plugins together exceeded their memory limit (%d bytes)",
                     sharedLimit.load(std::memory_order_relaxed));
    case Limit::RunDeadline:
      return "plugin call exceeded the run's time limit";
    case Limit::None:
      break;
  }
  return "";
}

// Fills b.text; the strings made for it are gone when it returns.
void fillText(vmBudget& b) { std::snprintf(b.text, sizeof b.text, "%s", limitText(b).c_str()); }

void budgetHook(lua_State* L, lua_Debug*) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr || !b->inCall) return;
  if (b->exceeded == Limit::None) {
    b->executed += kHookCount;
    auto now = Clock::now();
    if (b->runDeadline && now > *b->runDeadline) {
      b->exceeded = Limit::RunDeadline;
    } else if (b->executed > b->limits.Instructions) {
      b->exceeded = Limit::Instructions;
    } else if (now > b->callEnd) {
      b->exceeded = Limit::Time;
    }
  }
  if (b->exceeded == Limit::None) return;
  // From now on every instruction raises, so a pcall in the script cannot
  // catch the error and carry on.
  lua_sethook(L, budgetHook, LUA_MASKCOUNT, 1);
  fillText(*b);
  luaL_error(L, "%s", b->text);
}

}  // namespace

CallBudget DefaultCallBudget() {
  std::lock_guard<std::mutex> lock(defaultsMu);
  return defaults;
}

void SetDefaultCallBudget(const CallBudget& b) {
  std::lock_guard<std::mutex> lock(defaultsMu);
  defaults = b;
}

lua_State* NewBudgetedState() {
  auto* b = new vmBudget();
  b->limits = DefaultCallBudget();
  lua_State* L = lua_newstate(budgetAlloc, b);
  if (L == nullptr) {
    delete b;
    return nullptr;
  }
  lua_atpanic(L, [](lua_State* S) -> int {
    // Only an error outside a protected call panics.
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(S, -1));
    std::abort();
  });
  lua_sethook(L, budgetHook, LUA_MASKCOUNT, kHookCount);
  return L;
}

void CloseState(lua_State* L) {
  if (L == nullptr) return;
  vmBudget* b = budgetOf(L);
  lua_close(L);
  delete b;
}

CallScope::CallScope(lua_State* L, std::optional<Clock::time_point> runDeadline) : L_(L) {
  vmBudget* b = budgetOf(L);
  // A call made from inside a call (a test calling its plug-in) spends the outer one's budget.
  if (b == nullptr || b->inCall) return;
  outer_ = true;
  b->inCall = true;
  b->executed = 0;
  b->exceeded = Limit::None;
  b->callEnd = Clock::now() + b->limits.Time;
  b->runDeadline = runDeadline;
  lua_sethook(L, budgetHook, LUA_MASKCOUNT, kHookCount);
}

CallScope::~CallScope() {
  vmBudget* b = budgetOf(L_);
  if (b == nullptr || !outer_) return;
  b->inCall = false;
  // Lua 5.1 does not collect when an allocation fails; what the failed call
  // left as garbage is freed before the next one.
  if (b->exceeded == Limit::Memory || b->exceeded == Limit::SharedMemory) lua_gc(L_, LUA_GCCOLLECT, 0);
  b->exceeded = Limit::None;
  lua_sethook(L_, budgetHook, LUA_MASKCOUNT, kHookCount);
}

Error CallScope::Exceeded() const {
  vmBudget* b = budgetOf(L_);
  if (b == nullptr || b->exceeded == Limit::None) return {};
  return Error::Make<BudgetExceeded>(limitText(*b));
}

bool MemoryLeft(lua_State* L, std::size_t n) {
  vmBudget* b = budgetOf(L);
  return b == nullptr || (b->used + n <= b->limits.Memory &&
                          allUsed.load(std::memory_order_relaxed) + n <= sharedLimit.load(std::memory_order_relaxed));
}

std::size_t SharedMemoryLimit() { return sharedLimit.load(); }
std::size_t SharedMemoryUsed() { return allUsed.load(); }
void SetSharedMemoryLimit(std::size_t bytes) { sharedLimit.store(bytes); }

void NoteMemoryExceeded(lua_State* L, std::size_t n) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr || !b->inCall || b->exceeded != Limit::None) return;
  b->exceeded = b->used + n > b->limits.Memory ? Limit::Memory : Limit::SharedMemory;
}

}  // namespace kestrix::luaplugin::plugin

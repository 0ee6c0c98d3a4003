#include "internal/luaplugin/plugin/budget.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal/common/duration.h"
#include "internal/common/format.h"

namespace kestrix::luaplugin::plugin {
namespace {

// How many instructions run between two looks at the budget: a C function
// that runs long without allocating (a sort, a comparison of long strings)
// is seen after at most this many of them.
constexpr int kHookCount = 1000;
// Growing by this much at once (a long string, a big table) looks at the
// clock first: a call past its time stops copying.
constexpr std::size_t kLargeAlloc = std::size_t{1} << 20;

using Clock = std::chrono::steady_clock;

enum class Limit { None, Instructions, Time, Memory, SharedMemory, RunDeadline, ScanTime, Packages };

// What all interpreters hold together, against SharedMemoryLimit: discovery
// plug-ins run side by side, and each may come near its own limit.
std::atomic<std::size_t> allUsed{0};
std::atomic<std::size_t> sharedLimit{std::size_t{1} << 30};

struct vmBudget {
  CallBudget limits;
  // Held by the allocator.
  std::size_t used = 0;
  // Pushed in earlier calls (kept by the scan) and in the call in progress.
  std::size_t pushed = 0, pending = 0;
  std::int64_t pushedCount = 0, pendingCount = 0;
  // Pushed bytes no scan budget took over; given back when the interpreter closes.
  std::size_t pushedOwn = 0;
  std::vector<CallResource*> handles;
  lua_State* state = nullptr;
  // Of the call in progress.
  bool inCall = false;
  std::int64_t executed = 0;
  Clock::time_point callEnd;
  // The limit that sets callEnd: the call's own, the scan's or the run's.
  Limit endLimit = Limit::Time;
  ScanBudget* scan = nullptr;
  Limit exceeded = Limit::None;
  // The hook's message: luaL_error jumps over the hook's frame, so no C++
  // object may be alive there.
  char text[192] = {};

  std::size_t footprint() const { return used + pushed + pending; }
};

std::mutex defaultsMu;
CallBudget defaults;
std::chrono::milliseconds scanTime = std::chrono::minutes(1);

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
    case Limit::ScanTime:
      return Sprintf("plugins together exceeded their time budget for the scan (%s)",
                     FormatDuration(b.scan != nullptr ? b.scan->Time() : std::chrono::milliseconds(0)));
    case Limit::Packages:
      return Sprintf("plugin pushed more packages than its limit (%d packages)", b.limits.Packages);
    case Limit::None:
      break;
  }
  return "";
}

// Fills b.text; the strings made for it are gone when it returns.
void fillText(vmBudget& b) { std::snprintf(b.text, sizeof b.text, "%s", limitText(b).c_str()); }

void budgetHook(lua_State* L, lua_Debug*);

// From now on every instruction raises, so a pcall in the script cannot
// catch the error and carry on.
void stopCall(lua_State* L, vmBudget& b) {
  fillText(b);
  lua_sethook(L, budgetHook, LUA_MASKCOUNT, 1);
}

// Marks the call past limit (unless it is past one already) and stops it.
void markExceeded(lua_State* L, vmBudget& b, Limit limit) {
  if (b.exceeded == Limit::None) b.exceeded = limit;
  stopCall(L, b);
}

// Looks at the instruction count and the clock; true while within.
bool within(vmBudget& b) {
  if (b.exceeded != Limit::None) return false;
  if (b.executed > b.limits.Instructions) {
    b.exceeded = Limit::Instructions;
    return false;
  }
  if (Clock::now() > b.callEnd) {
    b.exceeded = b.endLimit;
    return false;
  }
  return true;
}

void* budgetAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

vmBudget* budgetOf(lua_State* L) {
  void* ud = nullptr;
  if (lua_getallocf(L, &ud) != budgetAlloc) return nullptr;
  return static_cast<vmBudget*>(ud);
}

// The allocator is not told its interpreter; the hook is set through it.
lua_State* stateOf(vmBudget& b) { return b.state; }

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
    // A call past its time copies no more large blocks. Small ones are
    // still given: the error that ends the call needs them.
    if (b->inCall && more >= kLargeAlloc && !within(*b)) {
      stopCall(stateOf(*b), *b);
      return nullptr;
    }
    if (b->footprint() + more > b->limits.Memory) {
      if (b->inCall) markExceeded(stateOf(*b), *b, Limit::Memory);
      return nullptr;
    }
    if (allUsed.fetch_add(more, std::memory_order_relaxed) + more > sharedLimit.load(std::memory_order_relaxed)) {
      allUsed.fetch_sub(more, std::memory_order_relaxed);
      if (b->inCall) markExceeded(stateOf(*b), *b, Limit::SharedMemory);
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

void budgetHook(lua_State* L, lua_Debug*) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr || !b->inCall) return;
  if (b->exceeded == Limit::None) {
    b->executed += kHookCount;
    if (within(*b)) return;
  }
  stopCall(L, *b);
  luaL_error(L, "%s", b->text);
}

void closeHandles(vmBudget& b) {
  // Closing a handle releases it, which edits the list.
  auto open = std::move(b.handles);
  b.handles.clear();
  for (CallResource* r : open) r->EndOfCall();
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

std::chrono::milliseconds DefaultScanTime() {
  std::lock_guard<std::mutex> lock(defaultsMu);
  return scanTime;
}

void SetDefaultScanTime(std::chrono::milliseconds t) {
  std::lock_guard<std::mutex> lock(defaultsMu);
  scanTime = t;
}

ScanBudget::ScanBudget() : ScanBudget(DefaultScanTime()) {}
ScanBudget::ScanBudget(std::chrono::milliseconds time) : time_(time) {}

ScanBudget::~ScanBudget() { allUsed.fetch_sub(pushed_, std::memory_order_relaxed); }

std::chrono::nanoseconds ScanBudget::Spent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return spent_;
}

std::vector<std::string> ScanBudget::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out = endedByDeadline_;
  for (const auto& [_, what] : running_) {
    if (std::find(out.begin(), out.end(), what) == out.end()) out.push_back(what);
  }
  return out;
}

lua_State* NewBudgetedState() {
  auto* b = new vmBudget();
  b->limits = DefaultCallBudget();
  lua_State* L = lua_newstate(budgetAlloc, b);
  if (L == nullptr) {
    delete b;
    return nullptr;
  }
  b->state = L;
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
  if (b != nullptr) closeHandles(*b);
  lua_close(L);
  if (b != nullptr) allUsed.fetch_sub(b->pushedOwn, std::memory_order_relaxed);
  delete b;
}

CallScope::CallScope(lua_State* L, std::optional<Clock::time_point> runDeadline, ScanBudget* scan, std::string what)
    : L_(L), what_(std::move(what)) {
  vmBudget* b = budgetOf(L);
  // A call made from inside a call (a test calling its plug-in) spends the outer one's budget.
  if (b == nullptr || b->inCall) return;
  outer_ = true;
  start_ = Clock::now();
  b->inCall = true;
  b->executed = 0;
  b->exceeded = Limit::None;
  b->pending = 0;
  b->pendingCount = 0;
  b->scan = scan;
  b->callEnd = start_ + b->limits.Time;
  b->endLimit = Limit::Time;
  if (scan != nullptr) {
    std::lock_guard<std::mutex> lock(scan->mu_);
    auto left = std::chrono::duration_cast<Clock::duration>(scan->time_) - scan->spent_;
    if (start_ + left < b->callEnd) {
      b->callEnd = start_ + left;
      b->endLimit = Limit::ScanTime;
    }
    scan_ = scan;
    id_ = scan->nextCall_++;
    scan->running_[id_] = what_;
  }
  if (runDeadline && *runDeadline < b->callEnd) {
    b->callEnd = *runDeadline;
    b->endLimit = Limit::RunDeadline;
  }
  lua_sethook(L, budgetHook, LUA_MASKCOUNT, kHookCount);
  // Nothing left: the call does not start.
  if (start_ >= b->callEnd) markExceeded(L, *b, b->endLimit);
}

CallScope::~CallScope() {
  vmBudget* b = budgetOf(L_);
  if (b == nullptr || !outer_) return;
  closeHandles(*b);
  b->inCall = false;
  const bool over = b->exceeded != Limit::None;
  if (scan_ != nullptr) {
    std::lock_guard<std::mutex> lock(scan_->mu_);
    scan_->spent_ += Clock::now() - start_;
    scan_->running_.erase(id_);
    if (b->exceeded == Limit::RunDeadline && !what_.empty()) scan_->endedByDeadline_.push_back(what_);
    // What the call pushed stays with the scan's findings.
    if (!over) scan_->pushed_ += b->pending;
  } else if (!over) {
    b->pushedOwn += b->pending;
  }
  if (over) {
    // The caller drops what the call pushed.
    allUsed.fetch_sub(b->pending, std::memory_order_relaxed);
  } else {
    b->pushed += b->pending;
    b->pushedCount += b->pendingCount;
  }
  b->pending = 0;
  b->pendingCount = 0;
  b->scan = nullptr;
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

std::int64_t CallScope::Pushed() const {
  vmBudget* b = budgetOf(L_);
  return b != nullptr && outer_ ? b->pendingCount : 0;
}

bool MemoryLeft(lua_State* L, std::size_t n) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr) return true;
  if (b->inCall && b->exceeded != Limit::None) return false;
  return b->footprint() + n <= b->limits.Memory &&
         allUsed.load(std::memory_order_relaxed) + n <= sharedLimit.load(std::memory_order_relaxed);
}

std::size_t SharedMemoryLimit() { return sharedLimit.load(); }
std::size_t SharedMemoryUsed() { return allUsed.load(); }
void SetSharedMemoryLimit(std::size_t bytes) { sharedLimit.store(bytes); }

void NoteMemoryExceeded(lua_State* L, std::size_t n) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr || !b->inCall || b->exceeded != Limit::None) return;
  markExceeded(L, *b, b->footprint() + n > b->limits.Memory ? Limit::Memory : Limit::SharedMemory);
}

bool SpendSteps(lua_State* L, std::int64_t n, bool check) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr || !b->inCall) return true;
  if (b->exceeded != Limit::None) return false;
  b->executed += n;
  if (!check && b->executed <= b->limits.Instructions) return true;
  if (within(*b)) return true;
  stopCall(L, *b);
  return false;
}

bool CallExceeded(lua_State* L) {
  vmBudget* b = budgetOf(L);
  return b != nullptr && b->inCall && b->exceeded != Limit::None;
}

const char* ExceededText(lua_State* L) {
  vmBudget* b = budgetOf(L);
  return b != nullptr ? b->text : "";
}

bool ChargePush(lua_State* L, std::size_t bytes, std::int64_t packages) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr) return true;
  if (b->inCall && b->exceeded != Limit::None) return false;
  if (b->pushedCount + b->pendingCount + packages > b->limits.Packages) {
    if (b->inCall) markExceeded(L, *b, Limit::Packages);
    return false;
  }
  if (b->footprint() + bytes > b->limits.Memory) {
    if (b->inCall) markExceeded(L, *b, Limit::Memory);
    return false;
  }
  if (allUsed.fetch_add(bytes, std::memory_order_relaxed) + bytes > sharedLimit.load(std::memory_order_relaxed)) {
    allUsed.fetch_sub(bytes, std::memory_order_relaxed);
    if (b->inCall) markExceeded(L, *b, Limit::SharedMemory);
    return false;
  }
  if (b->inCall) {
    b->pending += bytes;
    b->pendingCount += packages;
  } else {
    // Outside a call (a test driving a plug-in by hand) the push is kept at once.
    b->pushed += bytes;
    b->pushedOwn += bytes;
    b->pushedCount += packages;
  }
  return true;
}

bool AcquireHandle(lua_State* L, CallResource* r) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr) return true;
  if (static_cast<int>(b->handles.size()) >= b->limits.Handles) return false;
  b->handles.push_back(r);
  return true;
}

void ReleaseHandle(lua_State* L, CallResource* r) {
  vmBudget* b = budgetOf(L);
  if (b == nullptr) return;
  b->handles.erase(std::remove(b->handles.begin(), b->handles.end(), r), b->handles.end());
}

bool HandleAvailable(lua_State* L) {
  vmBudget* b = budgetOf(L);
  return b == nullptr || static_cast<int>(b->handles.size()) < b->limits.Handles;
}

int HandleLimit(lua_State* L) {
  vmBudget* b = budgetOf(L);
  return b != nullptr ? b->limits.Handles : DefaultCallBudget().Handles;
}

}  // namespace kestrix::luaplugin::plugin

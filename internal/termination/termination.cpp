#include "internal/termination/termination.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <thread>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/removetree.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/strutils/mask.h"

namespace kestrix::termination {

namespace {

constexpr std::size_t kMaxTrace = 4096;
const char* const kCleanupKey = "kestrix.termination.cleanup";

// threads 1 where starting threads is not safe (a crashing process).
Error removePath(const std::string& p, unsigned threads = 0) {
  if (Error e = stagingdir::RemoveTree(p, threads)) return Errorf("%s: %s", p, e.Message());
  return {};
}

// Set by the signal handler itself (lock-free, so safe there): the run's
// own way out sees it at once, before the watcher gets to run.
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> finalLineWhenQuiet{false};

// The active runs, for the watcher.
struct Registry {
  std::mutex mu;
  std::vector<std::weak_ptr<Run>> runs;

  std::vector<std::shared_ptr<Run>> active() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::shared_ptr<Run>> out;
    for (auto& w : runs)
      if (auto r = w.lock()) out.push_back(std::move(r));
    return out;
  }
};

Registry& registry() {
  // Never destroyed: the watcher may use it while the process ends.
  static Registry* r = new Registry();
  return *r;
}


void removeStaging() {
  if (!stagingdir::GetStagingRoot().empty()) {
    if (Error err = stagingdir::DeleteStagingDirectory()) logger::Error(err.Message());
  }
}

void removeAllRunsAndStaging() {
  for (auto& r : registry().active()) r->Removals().RemoveAll();
  removeStaging();
}

[[noreturn]] void exitNow() {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

int signalPipe[2] = {-1, -1};

void onStopSignal(int sig) {
  int saved = errno;
  stopping.store(true);
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = ::write(signalPipe[1], &b, 1);
  (void)n;
  errno = saved;
}

void writeStderr(const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// A fatal signal in any task: best effort, since the process is already
// broken; the lock is only tried so a crash under it cannot hang.
std::atomic<bool> crashing{false};
void onFatalSignal(int sig) {
  if (crashing.exchange(true)) std::_Exit(1);
  std::string line = Sprintf("the system encountered a fatal error with code: %v\n", SignalName(sig));
  writeStderr(line.data(), line.size());
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  Registry& reg = registry();
  if (reg.mu.try_lock()) {
    std::vector<std::shared_ptr<Run>> runs;
    for (auto& w : reg.runs)
      if (auto r = w.lock()) runs.push_back(std::move(r));
    reg.mu.unlock();
    for (auto& r : runs) {
      for (const auto& p : r->Removals().Paths()) (void)removePath(p, 1);
    }
  }
  std::string staging = stagingdir::GetStagingRoot();
  if (!staging.empty()) (void)removePath(staging, 1);
  std::_Exit(1);
}

struct outcomeNote {
  std::mutex mu;  // a leaf: nothing is called while it is held
  std::string text;
};
outcomeNote& note() {
  static auto* n = new outcomeNote();
  return *n;
}

std::string takeOutcomeNote() {
  outcomeNote& n = note();
  std::lock_guard<std::mutex> lock(n.mu);
  return std::move(n.text);
}

void watch() {
  unsigned char b = 0;
  for (;;) {
    ssize_t n = ::read(signalPipe[0], &b, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  int sig = b;
  stopping.store(true);
  const std::string line = "process has been terminated with the following status: " + SignalName(sig);
  auto runs = registry().active();
  Error cause = Error::New(line);
  for (auto& r : runs) r->Cancel(cause);
  auto until = std::chrono::steady_clock::now() + kStepGrace;
  for (auto& r : runs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    r->WaitIdle(std::max(left, std::chrono::milliseconds(0)));
  }
  // Each run's end once, whether the run itself got there first or not.
  for (auto& r : runs) r->CleanUp();
  removeStaging();
  RunAtStop();
  if (std::string done = takeOutcomeNote(); !done.empty()) {
    logger::Warn(done);
    if (finalLineWhenQuiet.load()) WriteFinalLine(done);
  }
  // Last, so nothing the clean-up logs comes after it.
  logger::Error(line);
  if (finalLineWhenQuiet.load()) WriteFinalLine(line);
  exitNow();
}

}  // namespace

// ---- Cleanup

Result<std::string> Cleanup::CreateDir(const std::function<Result<std::string>()>& make) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return Error::New("the run is ending: no directory is made");
  auto made = make();
  if (made.ok()) paths_.push_back(*made);
  return made;
}

bool Cleanup::Register(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) {
    if (Error err = removePath(path)) logger::Error(err.Message());
    return false;
  }
  paths_.push_back(path);
  return true;
}

void Cleanup::Unregister(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

void Cleanup::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it == paths_.end()) return;
  if (Error err = removePath(path)) {
    logger::Error(err.Message());
    return;
  }
  paths_.erase(it);
}

void Cleanup::RemoveAll() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  removeLocked();
}

void Cleanup::removeLocked() {
  std::vector<std::string> kept;
  for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
    if (Error err = removePath(*it)) {
      logger::Error(err.Message());
      kept.insert(kept.begin(), *it);
    }
  }
  paths_ = std::move(kept);
}

std::vector<std::string> Cleanup::Paths() const {
  std::lock_guard<std::mutex> lock(mu_);
  return paths_;
}

// ---- Run

Run::Run() : cleanup_(std::make_shared<Cleanup>()) {
  auto [c, cancel] = Context::WithCancelCause(Context::Background());
  cancel_ = std::move(cancel);
  ctx_ = Context::WithValue(c, kCleanupKey, cleanup_);
}

Run::~Run() {
  // Releases the context tree below Background.
  if (cancel_) cancel_(Context::Canceled());
}

void Run::Cancel(const Error& cause) { cancel_(cause); }

void Run::BeginStep() {
  std::lock_guard<std::mutex> lock(mu_);
  ++working_;
}

void Run::EndStep() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --working_;
  }
  cv_.notify_all();
}

bool Run::WaitIdle(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, grace, [this] { return working_ == 0; });
}

void Run::SetExit(std::function<void()> exit) {
  std::lock_guard<std::mutex> lock(cleanupMu_);
  exit_ = std::move(exit);
}

void Run::CleanUp() {
  std::lock_guard<std::mutex> lock(cleanupMu_);
  if (cleanedUp_) return;
  cleanedUp_ = true;
  if (exit_) exit_();
  cleanup_->RemoveAll();
}

std::shared_ptr<Run> NewRun() {
  auto run = std::make_shared<Run>();
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.runs.erase(std::remove_if(reg.runs.begin(), reg.runs.end(), [](const auto& w) { return w.expired(); }),
                 reg.runs.end());
  reg.runs.push_back(run);
  return run;
}

Cleanup* CleanupOf(const Context& ctx) {
  const std::any* v = ctx.Value(kCleanupKey);
  if (v == nullptr) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<Cleanup>>(v)) return p->get();
  return nullptr;
}

Result<std::string> CreateDir(const Context& ctx, const std::function<Result<std::string>()>& make) {
  if (Cleanup* c = CleanupOf(ctx)) return c->CreateDir(make);
  return make();
}

void Register(const Context& ctx, const std::string& path) {
  if (Cleanup* c = CleanupOf(ctx)) c->Register(path);
}

void Remove(const Context& ctx, const std::string& path) {
  if (Cleanup* c = CleanupOf(ctx)) {
    c->Remove(path);
  } else if (Error err = removePath(path)) {
    logger::Error(err.Message());
  }
}

// ---- signals

void CleanupOnExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
      logger::Error(Sprintf("cannot watch for termination signals: %s", std::strerror(errno)));
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &fatal, nullptr);

    try {
      std::thread(watch).detach();
    } catch (const std::system_error& e) {
      logger::Error(Sprintf("cannot watch for termination signals: %s", e.what()));
    }
  });
}

bool Stopping() { return stopping.load(); }

void WaitIfStopping() {
  if (!stopping.load()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void WriteFinalLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  // The last line names the failure, never a password in it.
  std::string line = stamp + strutils::MaskUserInfo(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  writeStderr(line.data(), line.size());
}

void SetFinalLineWhenQuiet(bool quiet) { finalLineWhenQuiet.store(quiet); }

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGSEGV: return "segmentation violation";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGILL: return "illegal instruction";
    case SIGABRT: return "aborted";
    default: break;
  }
  const char* s = ::sigabbrev_np(sig);
  return s != nullptr ? std::string("SIG") + s : Sprintf("signal %d", sig);
}

// ---- crashes

Error HandlePanic(const std::function<Error()>& op, const std::function<void()>& cleanup) {
  std::string what;
  try {
    return op();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  logger::Warnf("the system encountered a fatal error with code: %v", what);
  std::string trace = GetStackTrace();
  writeStderr(trace.data(), trace.size());
  if (cleanup) cleanup();
  return Error::New(what);
}

std::string CutStackTrace(std::string trace) {
  if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
  return trace;
}

std::string GetStackTrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += names != nullptr ? names[i] : "?";
    out += '\n';
    if (out.size() > kMaxTrace) break;
  }
  std::free(names);
  return CutStackTrace(std::move(out));
}

namespace {

struct stopList {
  std::mutex mu;
  std::uint64_t next = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> fns;
};

// Never destroyed: the watcher may use it while the process ends.
stopList& stops() {
  static auto* s = new stopList();
  return *s;
}

}  // namespace

std::uint64_t AtStop(std::function<void()> fn) {
  stopList& s = stops();
  std::lock_guard<std::mutex> lock(s.mu);
  s.fns.emplace_back(++s.next, std::move(fn));
  return s.next;
}

void ForgetAtStop(std::uint64_t key) {
  stopList& s = stops();
  std::lock_guard<std::mutex> lock(s.mu);
  std::erase_if(s.fns, [key](const auto& f) { return f.first == key; });
}

void RunAtStop() {
  stopList& s = stops();
  std::lock_guard<std::mutex> lock(s.mu);
  while (!s.fns.empty()) {
    auto fn = std::move(s.fns.back().second);
    s.fns.pop_back();
    fn();
  }
}

void SetOutcomeNote(std::string text) {
  outcomeNote& n = note();
  std::lock_guard<std::mutex> lock(n.mu);
  n.text = std::move(text);
}

std::string OutcomeNote() {
  outcomeNote& n = note();
  std::lock_guard<std::mutex> lock(n.mu);
  return n.text;
}

void DeleteStagingDirAndExit() {
  stopping.store(true);
  removeAllRunsAndStaging();
  RunAtStop();
  exitNow();
}

}  // namespace kestrix::termination

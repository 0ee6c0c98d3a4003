#pragma once
// Ending a run cleanly on every way out: by its deadline, by SIGINT or
// SIGTERM, or by an unexpected fatal error in one of its steps.
//
// How a run uses it (the core does this for every target kind):
//   auto run = termination::NewRun();          // registered with the watcher
//   termination::CleanupOnExit();              // installs the signal watcher once
//   ... steps get run->Ctx() (or a child with the deadline) ...
//   run->BeginStep(); step(ctx); run->EndStep();
// Code that makes a private directory for the run makes it through
//   termination::CreateDir(ctx, [&]() -> Result<std::string> { ... mkdtemp ...; });
// so the path is registered the moment it exists, under the lock that the
// removal takes: a directory is never made after the removal ran, and none
// is missed by it. Register() records an existing path the same way.
//
// On SIGINT or SIGTERM the watcher cancels every active run, waits up to
// kStepGrace for their working steps to notice, runs each run's CleanUp
// (also of a step that did not stop), removes the staging directory and
// runs the AtStop functions, logs the outcome note (SetOutcomeNote) when
// there is one; then, as the last line, it logs at Error
// "process has been terminated with the following status: " and "interrupt"
// or "terminated", and ends the process with status 1.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::termination {

// How long a working step gets to notice a cancellation before it is
// abandoned (its directories are removed all the same).
inline constexpr std::chrono::milliseconds kStepGrace{3000};

// The directories a run created, removed with everything below them.
class Cleanup {
 public:
  // Runs make (which creates a directory and gives its path) under the lock
  // and registers the path. After RemoveAll, make is not run and the result
  // is an error: the run is ending.
  Result<std::string> CreateDir(const std::function<Result<std::string>()>& make);
  // Registers a path that exists already; false once RemoveAll ran (the path
  // is then removed at once).
  bool Register(const std::string& path);
  // Forgets a path whose owner removed it.
  void Unregister(const std::string& path);
  // Removes one registered path now and forgets it; nothing when it is not
  // registered (RemoveAll took it already). Failures are logged at Error.
  void Remove(const std::string& path);
  // Removes every registered path, newest first, and forgets each one that
  // is gone; failures are logged at Error. Later calls remove again only
  // what could not be removed.
  void RemoveAll();
  std::vector<std::string> Paths() const;

 private:
  void removeLocked();
  mutable std::mutex mu_;
  bool closed_ = false;
  std::vector<std::string> paths_;
};

// One run: its cancellable context, its clean-up list and whether one of its
// steps is working. Shared by the caller, the worker and the watcher.
class Run {
 public:
  Run();
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Done once Cancel was called (or a parent of a child context is).
  const ContextPtr& Ctx() const { return ctx_; }
  Cleanup& Removals() { return *cleanup_; }
  void Cancel(const Error& cause);

  void BeginStep();
  void EndStep();
  // Waits until no step is working, at most grace; true when none is.
  bool WaitIdle(std::chrono::milliseconds grace);

  // The run's own end (the artifact's Exit), run by CleanUp before the
  // registered directories are removed.
  void SetExit(std::function<void()> exit);
  // Runs the end and removes the directories, once: the run at its end and
  // the watcher on a signal both call it, and the second waits for the
  // first to finish.
  void CleanUp();

 private:
  ContextPtr ctx_;
  CancelCauseFunc cancel_;
  std::shared_ptr<Cleanup> cleanup_;
  std::mutex mu_;
  std::condition_variable cv_;
  int working_ = 0;
  std::mutex cleanupMu_;
  bool cleanedUp_ = false;
  std::function<void()> exit_;
};

// A new run, registered with the signal watcher until it is destroyed.
std::shared_ptr<Run> NewRun();

// The clean-up list that travels in ctx (set by Run), or null.
Cleanup* CleanupOf(const Context& ctx);
// CreateDir of ctx's clean-up list; without one, make is simply run.
Result<std::string> CreateDir(const Context& ctx, const std::function<Result<std::string>()>& make);
// Register of ctx's clean-up list; without one, nothing happens.
void Register(const Context& ctx, const std::string& path);
// Remove of ctx's clean-up list; without one, the path is simply removed.
void Remove(const Context& ctx, const std::string& path);

// Installs the watcher of SIGINT and SIGTERM (once per process) and returns.
void CleanupOnExit();

// True once the watcher handles a signal: the process ends by its hand.
bool Stopping();
// When the watcher handles a signal, waits for it to end the process;
// otherwise returns at once. For the ways out of the program, so that a run
// stopped by a signal ends with the watcher's clean-up and its line.
void WaitIfStopping();

// The failure line the program ends with: the local date and time, the
// text (user-info and secrets masked) and a line feed, written to standard
// error in one write.
void WriteFinalLine(const std::string& text);
// Whether the watcher prints its line with WriteFinalLine too: set when the
// process-wide logger writes nothing (the front end's --quiet), so that a
// stopped run still ends with its line on standard error.
void SetFinalLineWhenQuiet(bool quiet);

// The text the watcher gives for a signal: "interrupt", "terminated", or the
// system's name for others.
std::string SignalName(int sig);

// Runs op. When it ends by an exception: logs the warning "the system
// encountered a fatal error with code: %v" with the exception's text, writes
// GetStackTrace() to standard error and runs cleanup (when given); the
// exception does not spread and the result is an error with that text.
Error HandlePanic(const std::function<Error()>& op, const std::function<void()>& cleanup = nullptr);

// The stack of the calling task, at most 4096 bytes.
std::string GetStackTrace();
// Cuts a trace to at most 4096 bytes.
std::string CutStackTrace(std::string trace);

// Work to do when the process ends early (a signal, a fatal error in a
// step), after the runs' directories are removed: e.g. taking back a
// half-written output file. The key is for ForgetAtStop. Each function runs
// at most once, under the lock ForgetAtStop takes, so none runs after its
// ForgetAtStop returned.
std::uint64_t AtStop(std::function<void()> fn);
void ForgetAtStop(std::uint64_t key);
// Runs and forgets every registered function, newest first.
void RunAtStop();

// What the run had already done that a signal does not undo (the document
// written to its file): the watcher logs it at Warn before its last line,
// so a stopped run does not seem to have left nothing. Empty: no note.
void SetOutcomeNote(std::string note);
// The note as it stands.
std::string OutcomeNote();

// Removes the directories of every active run and the staging directory,
// runs the AtStop functions and ends the process with status 1.
[[noreturn]] void DeleteStagingDirAndExit();

}  // namespace kestrix::termination

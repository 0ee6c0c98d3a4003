#include "internal/core/coreV1/coreV1.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <system_error>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/artifactFactory/artifactFactory.h"
#include "internal/artifacts/runscoped.h"
#include "internal/common/format.h"
#include "internal/common/result.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/sbomencoder/sbomencoder.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/termination/termination.h"
#include "pkg/sbomclient/documentsink.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::core::coreV1 {

namespace {

using sbomclient::NewKestrixError;

std::atomic<bool> leaveToExit{false};

// What a finished run leaves to the end of the process.
struct leftRuns {
  std::mutex mu;
  std::vector<std::shared_ptr<void>> kept;
};
leftRuns& leftRunsCell() {
  static leftRuns cell;
  return cell;
}

// Workers whose caller gave up at the deadline, joined when the process's
// statics go (a process that ends by _Exit ends them with it). Made at the
// first such worker, so it goes before what the runs had made until then.
struct abandonedWorkers {
  std::mutex mu;
  std::vector<std::jthread> workers;
  ~abandonedWorkers() {
    std::vector<std::jthread> left;
    {
      std::lock_guard<std::mutex> lock(mu);
      left.swap(workers);
    }
    for (auto& w : left) w.join();
  }
};
void keepUntilExit(std::jthread worker) {
  static abandonedWorkers cell;
  std::lock_guard<std::mutex> lock(cell.mu);
  cell.workers.push_back(std::move(worker));
}
namespace errtype = sbomclient::errtype;

// What the caller and the worker share. The result slot has room for the one
// result, so the worker never waits for a reader.
struct runState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> result;
  // Set by the caller when the deadline ended its wait; the worker then
  // starts no further step, closes the plug-in loaders itself and removes
  // again what its last step may have made.
  bool abandoned = false;
  std::shared_ptr<luaplugin::PluginManager> plugins;
  std::shared_ptr<termination::Run> run;
  // The context the steps get: the run's, with the deadline when there is one.
  ContextPtr ctx;

  bool isAbandoned() {
    std::lock_guard<std::mutex> lock(mu);
    return abandoned;
  }
};

// A step that throws: the fatal-error warning and the stack, the run's
// directories removed, and the failure as the step's error.
Error runStep(runState& st, const char* what, const std::function<Error()>& f) {
  bool threw = false;
  Error err = termination::HandlePanic(f, [&] {
    threw = true;
    st.run->Removals().RemoveAll();
  });
  if (threw) {
    return NewKestrixError(errtype::InternalKestrixFailure, Sprintf("unexpected failure while %s: %s", what, err));
  }
  return err;
}

void executeAnalyzerSteps(const std::shared_ptr<runState>& st, const std::shared_ptr<config::Config>& cfg,
                          const std::shared_ptr<artifacts::Artifact>& artifact) {
  const Context& ctx = *st->ctx;
  if (auto* scoped = dynamic_cast<artifacts::RunScoped*>(artifact.get())) scoped->SetRunContext(st->ctx);
  struct step {
    const char* line;
    const char* what;
    std::function<Error()> run;
  };
  const step steps[] = {
      {"initializing target artifact", "initializing", [&] { return artifact->Init(ctx, cfg); }},
      {"executing pre-processors", "pre-processing", [&] { return artifact->PreProcess(ctx); }},
      {"analyzing artifact", "analyzing", [&] { return artifact->Analyze(ctx); }},
      {"executing post-processors", "post-processing", [&] { return artifact->PostProcess(ctx); }},
  };
  Error err;
  for (const auto& s : steps) {
    if (st->isAbandoned()) break;
    if ((err = ctx.Err())) break;
    logger::Info(s.line);
    st->run->BeginStep();
    err = runStep(*st, s.what, s.run);
    st->run->EndStep();
    if (err) break;
  }
  bool abandoned;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    st->result = err;
    abandoned = st->abandoned;
  }
  st->cv.notify_all();
  if (abandoned) {
    if (st->plugins) st->plugins->Close();
    st->run->Removals().RemoveAll();
  }
}

// The time limit's error, naming the plug-ins that were running when it came.
Error timeLimitError(const runState& st) {
  std::string msg = "time limit exceeded while analyzing artifact";
  std::vector<std::string> running = st.plugins ? st.plugins->RunningPlugins() : std::vector<std::string>{};
  for (std::size_t i = 0; i < running.size(); ++i) {
    msg += i == 0 ? (running.size() == 1 ? "; Lua plugin " : "; Lua plugins ") : ", ";
    msg += running[i];
  }
  if (!running.empty()) msg += running.size() == 1 ? " was running" : " were running";
  return NewKestrixError(errtype::TimeLimitExceeded, msg);
}

// Waits for the worker or the deadline. When the deadline wins, the worker's
// step is given a bounded time to notice before the caller goes on.
Error executeAnalyzerStepsUntilTimeout(const std::shared_ptr<runState>& st, const std::shared_ptr<config::Config>& cfg,
                                       const std::shared_ptr<artifacts::Artifact>& artifact) {
  std::optional<Context::Clock::time_point> deadline;
  st->ctx = st->run->Ctx();
  CancelFunc stopTimer = [] {};
  if (cfg->IsTimeoutSet()) deadline = DeadlineAfter(Context::Clock::now(), cfg->Timeout);
  if (deadline) {
    auto [c, cancel] = Context::WithDeadline(st->ctx, *deadline);
    st->ctx = c;
    stopTimer = cancel;
  }

  Error err;
  if (!deadline) {
    // Without a time limit there is nothing to race: the steps run on this
    // thread. A fresh thread here only added its start (milliseconds in the
    // run queue on some machines) to every scan. Cancellation reaches the
    // steps through their context all the same.
    executeAnalyzerSteps(st, cfg, artifact);
    std::lock_guard<std::mutex> lock(st->mu);
    err = *st->result;
  } else {
    // The worker holds its own references: it may outlive this call. It is
    // joined here once it gave its result, or at the process's end.
    std::jthread worker;
    try {
      worker = std::jthread([st, cfg, artifact] { executeAnalyzerSteps(st, cfg, artifact); });
    } catch (const std::system_error& e) {
      return NewKestrixError(errtype::InternalKestrixFailure, Sprintf("failed to start the analysis: %s", e.what()));
    }
    std::unique_lock<std::mutex> lock(st->mu);
    if (!st->cv.wait_until(lock, *deadline, [&] { return st->result.has_value(); })) {
      st->abandoned = true;
      lock.unlock();
      // The deadline is the steps' context too: a working step stops soon.
      st->run->WaitIdle(termination::kStepGrace);
      keepUntilExit(std::move(worker));
      return timeLimitError(*st);
    }
    err = *st->result;
    lock.unlock();
    worker.join();
  }
  // A step that stopped because the deadline passed reports the time limit.
  const bool late = err && (err.Is(Context::DeadlineExceeded()) || st->ctx->Err().Is(Context::DeadlineExceeded()));
  stopTimer();
  if (late) return timeLimitError(*st);
  return err;
}

// With a sink the document goes to it in pieces and the text returned is
// empty; without one the document is returned whole.
Result<std::string> generateSBOM(artifacts::Artifact& artifact, const sbomclient::DocumentSink* sink) {
  logger::Info("encoding findings");
  // The sink may ready itself (open its file) while the encoder waits for
  // the program's SHA-256.
  if (sink) RETURN_IF_ERROR((*sink)(std::string_view()));
  auto stream = artifact.EncodeFindings();
  RETURN_IF_ERROR(stream);
  std::istream& in = **stream;
  if (auto* doc = dynamic_cast<sbomencoder::PiecewiseDocument*>(stream->get())) {
    if (!sink) return doc->TakeRest();
    RETURN_IF_ERROR(doc->WriteTo(*sink));
    return std::string();
  }
  // The encoder's document is already one string: take it over rather than
  // copying it out through the stream.
  if (auto* whole = dynamic_cast<std::istringstream*>(stream->get()); whole && !sink && whole->tellg() == 0) {
    return std::move(*whole).str();
  }
  std::string out;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    auto n = static_cast<std::size_t>(in.gcount());
    if (sink) {
      RETURN_IF_ERROR((*sink)(std::string_view(buf, n)));
    } else {
      out.append(buf, n);
    }
    if (in.eof()) break;
  }
  if (in.bad()) return NewKestrixError(errtype::SBOMEncodeFailed, "failed to read the encoded document");
  return out;
}

}  // namespace

std::optional<Context::Clock::time_point> DeadlineAfter(Context::Clock::time_point now, std::int64_t seconds) {
  using Clock = Context::Clock;
  if (seconds <= 0) return now;
  // A limit the clock cannot reach is no limit: the sum would wrap.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (seconds >= left) return std::nullopt;
  return now + std::chrono::seconds(seconds);
}

Result<std::string> runArtifact(std::shared_ptr<config::Config> cfg, std::shared_ptr<artifacts::Artifact> artifact,
                                std::shared_ptr<analyzers::AnalyzerRegistry> registry, const PluginSetup& setupPlugins,
                                const sbomclient::DocumentSink* sink) {
  termination::CleanupOnExit();
  stagingdir::RemoveLeftovers();
  auto st = std::make_shared<runState>();
  st->run = termination::NewRun();
  // The artifact's end runs once: here, or by the signal watcher.
  st->run->SetExit([artifact] { artifact->Exit(); });
  if (cfg->EnablePlugins || !cfg->LuaCustomPluginDir.empty()) {
    auto mgr = setupPlugins(cfg->EnablePlugins, cfg->LuaCustomPluginDir, cfg->DisableNativeScanners, *registry);
    if (!mgr.ok()) {
      st->run->CleanUp();
      return NewKestrixError(errtype::InvalidClientConfig, Sprintf("failed to load Lua plugins: %v", mgr.error()));
    }
    st->plugins = *mgr;
  }

  Result<std::string> res = Error::New("no result");
  Error err = executeAnalyzerStepsUntilTimeout(st, cfg, artifact);
  if (err) {
    res = err;
  } else {
    try {
      res = generateSBOM(*artifact, sink);
    } catch (const std::exception& e) {
      res = NewKestrixError(errtype::SBOMEncodeFailed, e.what());
    }
  }
  if (st->plugins && !st->isAbandoned()) st->plugins->Close();
  st->run->CleanUp();
  if (kMayLeaveToExit && leaveToExit.load()) {
    // Tearing down the interpreters, the registry and the artifact's lists
    // would only delay the program's exit.
    leftRuns& left = leftRunsCell();
    std::lock_guard<std::mutex> lock(left.mu);
    left.kept.push_back(st);
    left.kept.push_back(artifact);
    left.kept.push_back(registry);
  }
  return res;
}

void LeaveRunsToProcessExit() { leaveToExit.store(true); }

namespace {

Result<std::string> analyze(config::Config received, const sbomclient::DocumentSink* sink) {
  auto cfg = std::make_shared<config::Config>(std::move(received));
  if (cfg->ShouldMuteProgressBar) {
    logger::Warn(
        "quillan-kestrix no longer displays progress bar. The '--disable-progress-bar' flag will be removed in an "
        "upcoming release");
  }
  auto [artifact, registry] = artifactFactory::NewArtifact(cfg->ResourceType);
  if (!artifact) return NewKestrixError(errtype::InvalidClientConfig, "invalid resource type provided");
  return runArtifact(cfg, artifact, registry, luaplugin::SetupPlugins, sink);
}

}  // namespace

Result<std::string> CoreV1::AnalyzeArtifact(config::Config cfg) const { return analyze(std::move(cfg), nullptr); }

Error CoreV1::AnalyzeArtifactTo(config::Config cfg, const sbomclient::DocumentSink& sink) const {
  auto done = analyze(std::move(cfg), &sink);
  return done.ok() ? Error() : done.error();
}

}  // namespace kestrix::core::coreV1

/*
 * Drives a whole run through runArtifact with a scripted artifact, scripted plug-in loaders and a
 * logger that all write to one shared journal, then compares the journal with the expected order
 * of events. The fixture builds these parts for its tests; a test sets the step that should fail,
 * throw, block or make a directory, runs, and checks the returned error and the journal. Runs with
 * a deadline put the steps on a second thread, so the journal is locked and a gate holds a step
 * past the limit. Tests that change process-wide state or need the process to end do so in a
 * child.
 */
#include "internal/core/coreV1/coreV1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal/artifacts/artifactstest/nullartifact.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/termination/termination.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::core::coreV1 {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// What a run did, in order, across the caller and the worker.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. Tests that run twice clear it directly, which needs a moment when no worker can
  // still be adding.
  std::vector<std::string> events;
  // The lock is released before notifying, so a woken waiter can take mu at once.
  void Add(const std::string& e) {
    {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back(e);
    }
    cv.notify_all();
  }
  // Returns a copy, so a matcher works on a fixed snapshot even while an abandoned worker goes on
  // adding.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // Searches the whole history, so an event recorded before the call counts at once. Gives false
  // after ten seconds, which makes a missing event a failed assertion instead of a hang.
  bool WaitFor(const std::string& e) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
};

// A gate a step waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Goes from false to true and is not set back, so a step that reaches Wait after Open passes
  // straight through.
  bool open = false;
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });
  }
};

// A stream with no buffer and the bad bit set: the first read yields zero characters, the copy
// loop in generateSBOM ends without a piece, and the check of bad() after it reports the failure.
class failingStream : public std::istream {
 public:
  failingStream() : std::istream(nullptr) { setstate(std::ios::badbit); }
};

// An artifact whose steps do nothing but write their name to the journal unless a test scripts
// them otherwise.
class fakeArtifact : public artifacts::artifactstest::NullArtifact {
 public:
  explicit fakeArtifact(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  // These hold the name of a step, such as "PreProcess". Left empty they match no step. If one
  // step is named in several, it blocks first, then throws, then fails.
  std::string failStep, throwStep, blockStep;
  // Shared, so a test can keep the gate and open it after giving up its own reference to the
  // artifact.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  Error encodeErr;
  bool badStream = false;
  std::chrono::milliseconds encodeDelay{0};

  // A step that makes a private directory, then works until the run's
  // context is done.
  std::string dirStep;
  std::string madeDir;
  int readyFd = -1;  // gets madeDir once it exists
  // Called before Init is journaled and before Init can block, on whichever thread runs the steps.
  std::function<void(const Context&)> onInit;

  // The common body of the four steps. The name is journaled on entry, so a step that then blocks
  // or throws still shows up as started.
  Error step(const Context& ctx, const std::string& name) {
    j_->Add(name);
    if (name == dirStep) {
      // Made through the run's context, which ties the directory to that run; the tests then
      // expect it to be gone after the run, though the step itself does not remove it.
      auto made = termination::CreateDir(ctx, [] { return Result<std::string>(testutil::MakeTempDir("kx-core-")); });
      RETURN_IF_ERROR(made);
      madeDir = *made;
      // The negation uses the result of write, since a cast to void alone does not quiet GCC's
      // unused-result warning.
      if (readyFd >= 0) (void)!::write(readyFd, madeDir.data(), madeDir.size());
      // Returns when the context is done, so this step needs a deadline or a cancellation to end.
      // The entry that follows lets a test see whether the step had stopped before Exit ran.
      ctx.Wait();
      j_->Add(name + " noticed");
      return ctx.Err();
    }
    if (name == blockStep) gate->Wait();
    if (name == throwStep) throw std::runtime_error("scanner table corrupt");
    if (name == failStep) return sbomclient::NewKestrixError("AnalyzerInitFailed", name + " failed");
    return {};
  }
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override {
    cfg_ = cfg;
    if (onInit) onInit(ctx);
    return step(ctx, "Init");
  }
  Error PreProcess(const Context& ctx) override { return step(ctx, "PreProcess"); }
  Error Analyze(const Context& ctx) override { return step(ctx, "Analyze"); }
  Error PostProcess(const Context& ctx) override { return step(ctx, "PostProcess"); }
  Result<std::unique_ptr<std::istream>> EncodeFindings() override {
    j_->Add("EncodeFindings");
    std::this_thread::sleep_for(encodeDelay);
    if (encodeErr) return encodeErr;
    if (badStream) return std::unique_ptr<std::istream>(std::make_unique<failingStream>());
    // Without a sink generateSBOM takes this string over whole, as the stream is still at position
    // 0. With a sink it goes through the read loop: the 26 bytes are fewer than the buffer holds,
    // so one short read hands them over as a single piece and ends at eof.
    return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>("{\"bomFormat\":\"CycloneDX\"}\n"));
  }
  void Exit() override { j_->Add("Exit"); }

  std::shared_ptr<const config::Config> GetConfig() const override { return cfg_; }

 private:
  std::shared_ptr<Journal> j_;
  std::shared_ptr<config::Config> cfg_;
};

// Records its Close, which shows both that the loaders were released and where in the order, by
// the caller or by an abandoned worker.
class journalLoader : public luaplugin::PluginLoader {
 public:
  journalLoader(std::shared_ptr<Journal> j, std::string name) : j_(std::move(j)), name_(std::move(name)) {}
  void Close() override { j_->Add("Close " + name_); }

 private:
  std::shared_ptr<Journal> j_;
  std::string name_;
};

// Debug lines are dropped, so the tests that compare the exact sequence are not tied to debug
// output.
class journalLogger : public logiface::Logger {
 public:
  explicit journalLogger(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  void Debug(const FmtArgs&, const logiface::Caller&) override {}
  void Info(const FmtArgs& v, const logiface::Caller&) override { j_->Add("Info: " + SprintArgs(v)); }
  void Warn(const FmtArgs& v, const logiface::Caller&) override { j_->Add("Warn: " + SprintArgs(v)); }
  void Error(const FmtArgs& v, const logiface::Caller&) override { j_->Add("Error: " + SprintArgs(v)); }

 private:
  std::shared_ptr<Journal> j_;
};

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = std::make_shared<Journal>();
    // The logger is shared by the process, so TearDown takes it out again before the next test.
    logger::SetLogger(std::make_shared<journalLogger>(journal));
    cfg = std::make_shared<config::Config>();
    // With no limit set the steps run on the test's own thread; tests about the deadline set 1
    // second themselves.
    cfg->Timeout = config::kTimeoutUnset;
    artifact = std::make_shared<fakeArtifact>(journal);
    registry = std::make_shared<analyzers::MockAnalyzerRegistry>();
  }
  void TearDown() override {
    // Lets go a worker still parked at the gate. It would otherwise block for good, and the join
    // at the end of the process would wait for it.
    artifact->gate->Open();
    logger::SetLogger(nullptr);
  }
  // Plug-in setup that hands out two loaders, or fails.
  PluginSetup Plugins(Error fail = {}) {
    // The returned function holds the journal itself rather than the fixture, because the loaders
    // it makes may be closed by a worker after the test body has ended.
    auto j = journal;
    return [j, fail](bool, const std::string&, bool, analyzers::AnalyzerRegistry&)
               -> Result<std::shared_ptr<luaplugin::PluginManager>> {
      j->Add("SetupPlugins");
      if (fail) return fail;
      auto m = std::make_shared<luaplugin::PluginManager>();
      m->loaders = {std::make_shared<journalLoader>(j, "embedded"), std::make_shared<journalLoader>(j, "custom")};
      return m;
    };
  }
  Result<std::string> Run(const PluginSetup& setup) { return runArtifact(cfg, artifact, registry, setup); }

  std::shared_ptr<Journal> journal;
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<fakeArtifact> artifact;
  std::shared_ptr<analyzers::MockAnalyzerRegistry> registry;
};

// The exact list pins the order of release: the loaders close after encoding, and the artifact's
// Exit comes last.
TEST_F(Core, FullRunStepsEncodingThenRelease) {
  cfg->EnablePlugins = true;
  auto doc = Run(Plugins());
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(*doc, "{\"bomFormat\":\"CycloneDX\"}\n");
  EXPECT_THAT(journal->Get(),
              ElementsAre("SetupPlugins", "Info: initializing target artifact", "Init", "Info: executing pre-processors",
                          "PreProcess", "Info: analyzing artifact", "Analyze", "Info: executing post-processors",
                          "PostProcess", "Info: encoding findings", "EncodeFindings", "Close embedded", "Close custom",
                          "Exit"));
}

// Neither plug-in setting is on, so setup must not be called. The second round shows that a limit
// of 0 means none: taken as a limit, DeadlineAfter would give the present moment and the run would
// fail.
TEST_F(Core, WithoutPluginsNoneAreLoaded) {
  for (std::int64_t t : {config::kTimeoutUnset, std::int64_t{0}}) {
    cfg->Timeout = t;
    journal->events.clear();
    ASSERT_TRUE(Run(Plugins()).ok());
    EXPECT_THAT(journal->Get(), Not(Contains("SetupPlugins")));
    EXPECT_EQ(journal->Get().back(), "Exit");
  }
}

// On a clock of signed 64-bit nanoseconds these sums would wrap. For example, 18446744073 seconds
// is just under 2^64 nanoseconds and would wrap to about -0.71 seconds, a deadline already past,
// so the run would end with the time limit error.
TEST_F(Core, ALimitTooLargeForTheClockIsNoLimit) {
  for (std::int64_t t : {std::int64_t{9223372036}, std::int64_t{18446744073}, std::int64_t{99999999999},
                         std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(t);
    cfg->Timeout = t;
    journal->events.clear();
    auto doc = Run(Plugins());
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    EXPECT_EQ(journal->Get().back(), "Exit");
  }
}

TEST(DeadlineAfter, WrapsNever) {
  const auto now = Context::Clock::now();
  EXPECT_EQ(DeadlineAfter(now, 30), now + std::chrono::seconds(30));
  EXPECT_EQ(DeadlineAfter(now, -5), now) << "a limit already passed";
  for (std::int64_t t : {std::int64_t{9223372036}, std::int64_t{18446744073}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(DeadlineAfter(now, t), std::nullopt) << t;
  }
  // The largest limit the clock still holds stays a limit.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(Context::Clock::time_point::max() - now).count();
  // Computed the way DeadlineAfter does it. A limit equal to left already counts as none, so left
  // - 1 is the largest that still gives a deadline; that it lies after now shows the sum did not
  // wrap.
  ASSERT_TRUE(DeadlineAfter(now, left - 1).has_value());
  EXPECT_GT(*DeadlineAfter(now, left - 1), now);
}

// Here the custom directory alone turns plug-in setup on. The step's error comes back unchanged,
// since runStep rewrites an error when the step threw.
TEST_F(Core, FailedStepEndsTheSequenceAndStillExits) {
  cfg->LuaCustomPluginDir = "/plugins";
  artifact->failStep = "Init";
  auto doc = Run(Plugins());
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "[AnalyzerInitFailed]: Init failed");
  EXPECT_THAT(journal->Get(), ElementsAre("SetupPlugins", "Info: initializing target artifact", "Init", "Close embedded",
                                          "Close custom", "Exit"));
}

// runArtifact returns before any step starts, yet still cleans up the run, which is why Exit is in
// the journal. No loader is closed because no manager was handed over.
TEST_F(Core, PluginFailureIsInvalidClientConfigBeforeAnyStep) {
  cfg->LuaCustomPluginDir = "/nonexistent";
  auto doc = Run(Plugins(Error::New("open /nonexistent: no such file or directory")));
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(),
            "[InvalidClientConfig]: failed to load Lua plugins: open /nonexistent: no such file or directory");
  EXPECT_THAT(journal->Get(), ElementsAre("SetupPlugins", "Exit"));
}

// Leaves out the setup argument, so the default luaplugin::SetupPlugins runs against a path that
// does not exist.
TEST_F(Core, RealPluginSetupWithUnreadableDirectory) {
  cfg->LuaCustomPluginDir = "/nonexistent/kx-plugins";
  auto doc = runArtifact(cfg, artifact, registry);
  ASSERT_FALSE(doc.ok());
  EXPECT_THAT(doc.error().Message(),
              HasSubstr("[InvalidClientConfig]: failed to load Lua plugins: custom plugin directory is not readable: "
                        "open /nonexistent/kx-plugins"));
  EXPECT_THAT(journal->Get(), Not(Contains("Info: initializing target artifact")));
}

// runStep turns the exception into an error that keeps its text, and the loop stops there, so
// PostProcess is not reached while the release still happens.
TEST_F(Core, ExceptionInAStepBecomesAnError) {
  artifact->throwStep = "Analyze";
  auto doc = Run(Plugins());
  ASSERT_FALSE(doc.ok());
  EXPECT_THAT(doc.error().Message(), HasSubstr("[InternalKestrixFailure]"));
  EXPECT_THAT(doc.error().Message(), HasSubstr("scanner table corrupt"));
  EXPECT_THAT(journal->Get(), Not(Contains("PostProcess")));
  EXPECT_EQ(journal->Get().back(), "Exit");
}

TEST_F(Core, EncoderErrorIsReturnedUnchanged) {
  Error enc = Error::New("failed to get absolute artifact path");
  artifact->encodeErr = enc;
  auto doc = Run(Plugins());
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(doc.error() == enc);
  EXPECT_EQ(journal->Get().back(), "Exit");
}

TEST_F(Core, UnreadableStreamIsSBOMEncodeFailed) {
  artifact->badStream = true;
  auto doc = Run(Plugins());
  ASSERT_FALSE(doc.ok());
  // Looks at the typed error, so the test depends on the error type and not on the wording.
  auto* ke = doc.error().As<sbomclient::KestrixError>();
  ASSERT_NE(ke, nullptr);
  EXPECT_EQ(ke->ErrorType, "SBOMEncodeFailed");
}

// The sink hears of the document (an empty piece) before the encoder runs,
// so it can open its file while the encoder waits for the program's sum.
TEST_F(Core, SinkGetsTheDocumentAndItsErrorEndsTheRunAsItIs) {
  std::string got;
  sbomclient::DocumentSink sink = [&](std::string_view piece) {
    if (piece.empty()) journal->Add("empty piece");
    got += piece;
    return Error();
  };
  auto doc = runArtifact(cfg, artifact, registry, Plugins(), &sink);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(*doc, "");
  EXPECT_EQ(got, "{\"bomFormat\":\"CycloneDX\"}\n");
  EXPECT_THAT(journal->Get(), ::testing::IsSupersetOf({"empty piece"}));
  // One copy for both searches: iterators from two calls of Get would belong to different vectors
  // and could not be compared.
  auto events = journal->Get();
  EXPECT_LT(std::find(events.begin(), events.end(), "empty piece"),
            std::find(events.begin(), events.end(), "EncodeFindings"));

  journal->events.clear();
  Error full = Error::New("write /out.json: no space left on device");
  // Fails on the first call, the empty piece sent before encoding. The error must come back as it
  // is, and the loaders and the artifact must still be released.
  sbomclient::DocumentSink failing = [&](std::string_view) { return full; };
  cfg->EnablePlugins = true;
  doc = runArtifact(cfg, artifact, registry, Plugins(), &failing);
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(doc.error() == full);
  EXPECT_THAT(journal->Get(), ::testing::IsSupersetOf({"Close embedded", "Close custom", "Exit"}));
}

// The gate ignores the context, so the step outlasts both the limit and the grace. The caller then
// runs Exit but leaves the loaders open, as the step may still use them; the worker closes them
// once its step ends.
TEST_F(Core, DeadlineEndsTheWaitAndTheWorkerReleasesTheLoaders) {
  cfg->Timeout = 1;
  cfg->EnablePlugins = true;
  artifact->blockStep = "PreProcess";
  auto doc = Run(Plugins());
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "[TimeLimitExceeded]: time limit exceeded while analyzing artifact");
  // The caller has returned; the worker is still inside PreProcess.
  EXPECT_THAT(journal->Get(), ElementsAre("SetupPlugins", "Info: initializing target artifact", "Init",
                                          "Info: executing pre-processors", "PreProcess", "Exit"));
  artifact->gate->Open();
  // The loaders close on the worker's thread, so the test waits for the last of them before it
  // compares the full list.
  ASSERT_TRUE(journal->WaitFor("Close custom"));
  auto events = journal->Get();
  EXPECT_THAT(events, ElementsAre("SetupPlugins", "Info: initializing target artifact", "Init",
                                  "Info: executing pre-processors", "PreProcess", "Exit", "Close embedded",
                                  "Close custom"));
}

// The step wakes when the deadline ends its context. Whether the caller sees the step's result
// first or its own timeout, it reports the time limit, and the step has stopped before Exit.
TEST_F(Core, DeadlineWaitsForTheStepToStopThenRemovesItsDirectory) {
  cfg->Timeout = 1;
  artifact->dirStep = "PreProcess";
  auto doc = Run(Plugins());
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "[TimeLimitExceeded]: time limit exceeded while analyzing artifact");
  // Exit never runs beside a working step.
  EXPECT_THAT(journal->Get(), ElementsAre("Info: initializing target artifact", "Init",
                                          "Info: executing pre-processors", "PreProcess", "PreProcess noticed",
                                          "Exit"));
  // Checked first because an empty path does not exist either, and the next expectation would then
  // pass without a directory ever having been made.
  ASSERT_FALSE(artifact->madeDir.empty());
  EXPECT_FALSE(std::filesystem::exists(artifact->madeDir));
}

TEST_F(Core, AStepThatDoesNotStopIsAbandonedAndItsDirectoryStillRemoved) {
  cfg->Timeout = 1;
  auto dir = testutil::MakeTempDir("kx-core-");
  artifact->blockStep = "Init";
  // Registered by the step's owner the way an unpacker does it.
  artifact->onInit = [dir](const Context& ctx) { termination::Register(ctx, dir); };
  auto start = std::chrono::steady_clock::now();
  auto doc = Run(Plugins());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_THAT(doc, ::kestrix::testutil::HasMessage("[TimeLimitExceeded]: time limit exceeded while analyzing artifact"));
  // The caller must have waited out the 1 second limit and then the whole grace; 100 milliseconds
  // are allowed for timing differences.
  EXPECT_GE(took, std::chrono::seconds(1) + termination::kStepGrace - std::chrono::milliseconds(100));
  // The step is still blocked here, so it is the caller's clean-up that removed the directory.
  EXPECT_FALSE(std::filesystem::exists(dir));
  artifact->gate->Open();
}

TEST_F(Core, WorkerOwnsWhatItUsesAfterTheCallerReturned) {
  cfg->Timeout = 1;
  artifact->blockStep = "Init";
  std::weak_ptr<fakeArtifact> weak = artifact;
  // Kept apart because the fixture's artifact, through which the gate is otherwise reached, is
  // dropped below.
  auto gate = artifact->gate;
  {
    auto doc = Run(Plugins());
    ASSERT_THAT(doc, ::kestrix::testutil::HasMessage("[TimeLimitExceeded]: time limit exceeded while analyzing artifact"));
  }
  // With the fixture's references gone, whatever keeps the artifact alive belongs to the run and
  // its worker.
  artifact.reset();
  registry.reset();
  cfg.reset();
  EXPECT_FALSE(weak.expired()) << "the worker still holds the artifact";
  gate->Open();
  // A generous bound for slow machines; the loop ends as soon as the artifact is gone. That does
  // not need the join, since the thread's captures go when its function ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && !weak.expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weak.expired()) << "released once the worker stopped";
  artifact = std::make_shared<fakeArtifact>(journal);  // for TearDown
  // The worker checks for abandonment before each step, so after Init is let go it starts no
  // other.
  EXPECT_THAT(journal->Get(), Not(Contains("PreProcess")));
}

// Encoding takes 1.3 seconds against a limit of 1, but starts after the steps have returned and
// their timer has been stopped.
TEST_F(Core, DeadlineDoesNotCoverEncoding) {
  cfg->Timeout = 1;
  artifact->encodeDelay = std::chrono::milliseconds(1300);
  auto doc = Run(Plugins());
  EXPECT_TRUE(doc.ok());
}

TEST_F(Core, WithoutATimeLimitTheStepsRunOnTheCallingThread) {
  // Empty until Init runs, so a run that skipped the step would not compare equal to this thread's
  // id.
  std::optional<std::thread::id> ranOn;
  artifact->onInit = [&](const Context&) { ranOn = std::this_thread::get_id(); };
  ASSERT_TRUE(Run(Plugins()).ok());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// In a child process: a termination signal while a step works on the
// calling thread still cancels it, removes its directory and ends with 1.
TEST_F(Core, ASignalReachesAStepOnTheCallingThread) {
  // Carries the directory's name from child to parent, which also tells the parent that the step
  // is at work and the signal may be sent.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    artifact->dirStep = "Analyze";
    artifact->readyFd = ready[1];
    (void)Run(Plugins());
    // Keeps the child from returning into the test program if Run comes back before the watcher
    // has ended the process.
    for (;;) ::pause();  // the watcher ends the process
  }
  ::close(ready[1]);
  char buf[4096];
  // The parent has closed its own write end, so a child that dies before writing makes this return
  // 0 instead of blocking.
  ssize_t n = ::read(ready[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string dir(buf, static_cast<std::size_t>(n));
  ASSERT_TRUE(std::filesystem::exists(dir));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(ready[0]);
  // A normal exit with status 1 is expected, not death by SIGTERM, which shows the signal was
  // handled and the clean-up had its chance.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A worker given up at the deadline is joined when the process's statics
// go, and finds them still there: tried in a child whose exit lets the step
// go on.
std::shared_ptr<Gate> exitGate;
// Exit handlers and static destructors run in reverse order of registration. The handler that
// opens the gate is registered after Run, so it goes first; then the holder of abandoned workers,
// made during Run, is destroyed and joins the worker. Without that join the step's line would not
// reach stderr before the process ended.
TEST_F(Core, AnAbandonedWorkerIsJoinedAtExitWithTheStaticsStillThere) {
  EXPECT_EXIT(
      {
        cfg->Timeout = 1;
        exitGate = std::make_shared<Gate>();
        artifact->onInit = [](const Context& ctx) {
          // A namespace-scope gate, because the function given to atexit cannot capture anything
          // and has to reach the same gate.
          exitGate->Wait();
          // Longer than an exit that did not wait for this step would take.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // Reads the context's error and the shared canceled error while the process is exiting,
          // so the expected text shows that both still exist.
          std::string line = "step went on: " + ctx.Err().Message() + ", " + Context::Canceled().Message() + "\n";
          (void)!::write(STDERR_FILENO, line.data(), line.size());
        };
        auto doc = Run(Plugins());
        bool late = !doc.ok() &&
                    doc.error().Message() == "[TimeLimitExceeded]: time limit exceeded while analyzing artifact";
        // Runs before the statics made so far are destroyed.
        std::atexit([] { exitGate->Open(); });
        std::exit(late ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "step went on: context deadline exceeded, context canceled");
}

// The switch holds for the rest of the process: tried in a child.
TEST_F(Core, RunsLeftToProcessExitAreStillClosedAndCleanedUp) {
  // The last condition covers both builds: where runs may be left, the artifact is kept and
  // expired() is false against true; in sanitizer builds it is freed and expired() is true against
  // false. The child ends by _Exit, so the result rests on what the run did and not on static
  // destructors.
  EXPECT_EXIT(
      {
        LeaveRunsToProcessExit();
        cfg->EnablePlugins = true;
        auto dir = testutil::MakeTempDir("kx-core-");
        artifact->onInit = [dir](const Context& ctx) { termination::Register(ctx, dir); };
        std::weak_ptr<fakeArtifact> weak = artifact;
        bool ok = Run(Plugins()).ok();
        artifact.reset();
        registry.reset();
        auto events = journal->Get();
        auto saw = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); };
        ok = ok && !std::filesystem::exists(dir) && saw("Close custom") && saw("Exit") && weak.expired() != kMayLeaveToExit;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The factory gives no artifact for this type, so analyze returns before runArtifact: despite
// EnablePlugins no plug-in is set up and no step is logged. The progress bar warning comes earlier
// and is the one entry left.
TEST(AnalyzeArtifact, UnknownResourceTypeMakesNothing) {
  auto journal = std::make_shared<Journal>();
  logger::SetLogger(std::make_shared<journalLogger>(journal));
  config::Config cfg;
  cfg.ResourceType = 7;
  cfg.EnablePlugins = true;
  cfg.ShouldMuteProgressBar = true;
  auto doc = CoreV1{}.AnalyzeArtifact(cfg);
  // Reset before the assertions, since a failing ASSERT leaves the test at once and this logger
  // would stay installed.
  logger::SetLogger(nullptr);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "[InvalidClientConfig]: invalid resource type provided");
  EXPECT_THAT(journal->Get(),
              ElementsAre("Warn: quillan-kestrix no longer displays progress bar. The '--disable-progress-bar' flag "
                          "will be removed in an upcoming release"));
}

}  // namespace
}  // namespace kestrix::core::coreV1

#include "internal/termination/termination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "internal/logger/logger.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace kestrix::termination {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

Result<std::string> makeDir(const fs::path& p) {
  fs::create_directories(p / "inner");
  return p.string();
}

TEST(Cleanup, RemovesWhatWasMadeAndRefusesToMakeMoreAfterwards) {
  testutil::TempDir tmp;
  Cleanup c;
  auto a = c.CreateDir([&] { return makeDir(fs::path(tmp.path()) / "a"); });
  ASSERT_TRUE(a.ok());
  fs::path b = fs::path(tmp.path()) / "b";
  fs::create_directories(b);
  EXPECT_TRUE(c.Register(b.string()));
  EXPECT_THAT(c.Paths(), ::testing::ElementsAre(*a, b.string()));

  c.RemoveAll();
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_FALSE(fs::exists(b));

  bool ran = false;
  auto late = c.CreateDir([&] {
    ran = true;
    return makeDir(fs::path(tmp.path()) / "late");
  });
  EXPECT_THAT(late, ::kestrix::testutil::HasMessage("the run is ending: no directory is made"));
  EXPECT_FALSE(ran);
  // A path that shows up after the removal is removed at once.
  fs::path c2 = fs::path(tmp.path()) / "c";
  fs::create_directories(c2);
  EXPECT_FALSE(c.Register(c2.string()));
  EXPECT_FALSE(fs::exists(c2));
}

TEST(Cleanup, TravelsInTheRunsContext) {
  testutil::TempDir tmp;
  auto run = NewRun();
  auto [child, cancel] = Context::WithTimeout(run->Ctx(), std::chrono::hours(1));
  auto made = CreateDir(*child, [&] { return makeDir(fs::path(tmp.path()) / "x"); });
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(CleanupOf(*child), &run->Removals());
  run->Removals().RemoveAll();
  EXPECT_FALSE(fs::exists(*made));
  cancel();

  // Without a run, a directory is simply made.
  auto plain = CreateDir(*Context::Background(), [&] { return makeDir(fs::path(tmp.path()) / "y"); });
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(fs::exists(*plain));
}

TEST(Run, CancelReachesChildrenAndWaitIdleIsBounded) {
  auto run = NewRun();
  auto [child, cancel] = Context::WithCancel(run->Ctx());
  run->BeginStep();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run->WaitIdle(std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  std::thread step([&] {
    child->Wait();
    run->EndStep();
  });
  run->Cancel(Error::New("stop"));
  EXPECT_TRUE(run->WaitIdle(std::chrono::seconds(5)));
  EXPECT_EQ(child->Err().Message(), "stop");
  step.join();
  cancel();
}

TEST(Cleanup, RemoveTakesOneRegisteredPathAndRemoveAllOnlyWhatIsLeft) {
  testutil::TempDir tmp;
  Cleanup c;
  auto a = c.CreateDir([&] { return makeDir(fs::path(tmp.path()) / "a"); });
  auto b = c.CreateDir([&] { return makeDir(fs::path(tmp.path()) / "b"); });
  ASSERT_TRUE(a.ok() && b.ok());
  c.Remove(*a);
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_THAT(c.Paths(), ::testing::ElementsAre(*b));
  // Not registered (any more): left alone.
  fs::create_directories(*a);
  c.Remove(*a);
  EXPECT_TRUE(fs::exists(*a));
  c.RemoveAll();
  EXPECT_FALSE(fs::exists(*b));
  EXPECT_THAT(c.Paths(), ::testing::IsEmpty());
  c.RemoveAll();
}

TEST(Run, CleanUpRunsTheEndOnceWhoeverComesFirst) {
  testutil::TempDir tmp;
  auto run = NewRun();
  std::atomic<int> exits{0};
  run->SetExit([&] {
    ++exits;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the other caller waits meanwhile
  });
  auto made = CreateDir(*run->Ctx(), [&] { return makeDir(fs::path(tmp.path()) / "x"); });
  ASSERT_TRUE(made.ok());
  std::thread other([&] { run->CleanUp(); });
  run->CleanUp();
  other.join();
  EXPECT_EQ(exits.load(), 1);
  EXPECT_FALSE(fs::exists(*made));
  run->CleanUp();
  EXPECT_EQ(exits.load(), 1);
}

TEST(WriteFinalLine, IsMainsLine) {
  testing::internal::CaptureStderr();
  WriteFinalLine("[Kind]: what went wrong");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Kind\]: what went wrong\n)"))) << err;
}

TEST(WriteFinalLine, MasksThePasswordsOfURLsAndReferences) {
  testing::internal::CaptureStderr();
  WriteFinalLine("[ScanFailed]: post https://bob:pw@scan.example/v1: refused; image alice:S3cr3t@host/x:1");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::EndsWith(
                       " [ScanFailed]: post https://bob:xxxxx@scan.example/v1: refused; image alice:xxxxx@host/x:1\n"));
}

TEST(HandlePanic, StopsTheErrorAndRunsTheCleanup) {
  bool cleaned = false;
  testing::internal::CaptureStderr();
  Error err = HandlePanic([]() -> Error { throw std::runtime_error("boom"); }, [&] { cleaned = true; });
  std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.Message(), "boom");
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(stderrText.empty());

  cleaned = false;
  Error plain = HandlePanic([] { return Error::New("plain failure"); }, [&] { cleaned = true; });
  EXPECT_EQ(plain.Message(), "plain failure");
  EXPECT_FALSE(cleaned);
}

TEST(StackTrace, IsCutAtExactly4096Bytes) {
  EXPECT_EQ(CutStackTrace(std::string(10000, 'x')).size(), 4096u);
  EXPECT_EQ(CutStackTrace("short"), "short");
  EXPECT_LE(GetStackTrace().size(), 4096u);
  EXPECT_FALSE(GetStackTrace().empty());
}

TEST(SignalName, NamesTheStopSignals) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
}

// The watcher in a child process: the message, the run's directory gone, status 1.
TEST(CleanupOnExit, SignalRemovesTheRunsDirectoriesAndEndsWithStatusOne) {
  for (int sig : {SIGINT, SIGTERM}) {
    testutil::TempDir tmp;
    fs::path dir = fs::path(tmp.path()) / "made";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CleanupOnExit();
      auto run = NewRun();
      (void)CreateDir(*run->Ctx(), [&] { return makeDir(dir); });
      run->BeginStep();
      char c = 'r';
      (void)!::write(ready[1], &c, 1);
      run->Ctx()->Wait();  // a step that notices the cancellation
      run->EndStep();
      for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_TRUE(fs::exists(dir));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(dir)) << SignalName(sig);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

// A muted logger, as the front end's under --quiet.
struct silent : logiface::Logger {
  void Debug(const FmtArgs&, const logiface::Caller&) override {}
  void Error(const FmtArgs&, const logiface::Caller&) override {}
  void Info(const FmtArgs&, const logiface::Caller&) override {}
  void Warn(const FmtArgs&, const logiface::Caller&) override {}
};

// The watcher's line comes after everything the clean-up writes, and under
// a muted logger it is still written, as main writes a failure.
TEST(CleanupOnExit, TheTerminationLineIsLastAlsoWhenTheLoggerIsMuted) {
  for (bool quiet : {false, true}) {
    int ready[2], err[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(err[1], STDERR_FILENO);
      if (quiet) logger::SetLogger(std::make_shared<silent>());
      SetFinalLineWhenQuiet(quiet);
      CleanupOnExit();
      auto run = NewRun();
      run->SetExit([] {
        const char line[] = "the run's end\n";
        (void)!::write(STDERR_FILENO, line, sizeof line - 1);
      });
      run->BeginStep();
      char c = 'r';
      (void)!::write(ready[1], &c, 1);
      run->Ctx()->Wait();
      run->EndStep();
      // The run's own way out waits for the watcher, as main does.
      WaitIfStopping();
      ::_exit(0);
    }
    ::close(err[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGINT);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    auto end = text.rfind("the run's end\n");
    ASSERT_NE(end, std::string::npos) << text;
    std::string after = text.substr(end + 14);
    if (quiet) {
      EXPECT_TRUE(std::regex_match(
          after, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} process has been terminated with the following status: interrupt\n)")))
          << after;
    } else {
      EXPECT_THAT(after, ::testing::EndsWith("process has been terminated with the following status: interrupt\n"));
      EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
    }
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(err[0]);
  }
}

// What the run had done (its document written) is said before the last line.
TEST(CleanupOnExit, TheOutcomeNoteComesBeforeTheTerminationLine) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    logger::SetLogger(std::make_shared<silent>());
    SetFinalLineWhenQuiet(true);
    CleanupOnExit();
    SetOutcomeNote("the SBOM document was written to out.json before the run was stopped");
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  }
  ::close(err[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} the SBOM document was written to out.json before the run was stopped\n)"
                       R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} process has been terminated with the following status: terminated\n)")))
      << text;
}

}  // namespace
}  // namespace kestrix::termination

#include "internal/termination/termination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "internal/testutil/files.h"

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
  EXPECT_FALSE(late.ok());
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

}  // namespace
}  // namespace kestrix::termination

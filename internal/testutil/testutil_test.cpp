#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "internal/testutil/bounded.h"
#include "internal/testutil/env.h"
#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "internal/testutil/files.h"
#include "internal/testutil/fixtures.h"

namespace kestrix::testutil {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TestutilMatchers, OkErrorIdentityAndText) {
  Error target = Error::New("target");
  Error wrapped = Error::Wrap("outer: target", target);
  Result<int> good = 3;
  // bad carries wrapped as its error, so the matchers below are tried on a Result as well as on a
  // plain Error.
  Result<int> bad = wrapped;
  EXPECT_THAT(Error(), IsOk());
  EXPECT_THAT(good, IsOk());
  EXPECT_THAT(bad, Not(IsOk()));
  EXPECT_THAT(wrapped, ErrorIs(target));
  EXPECT_THAT(bad, ErrorIs(target));
  EXPECT_THAT(Error::New("target"), Not(ErrorIs(target))) << "identity, not text";
  EXPECT_THAT(good, Not(ErrorIs(target)));
  EXPECT_THAT(bad, HasMessage("outer: target"));
  EXPECT_THAT(wrapped, HasMessage(HasSubstr("outer")));
  // An OK error has no message to match, so even the wildcard has to fail.
  EXPECT_THAT(Error(), Not(HasMessage(::testing::_)));
}

TEST(TestutilRunProcess, KeepsStatusAndBothStreamsApart) {
  // read meets the end of /dev/null at once and fails, so got is not printed; the semicolon after
  // it still lets the shell reach exit 3.
  auto r = RunShell("echo out; echo err >&2; read x && echo got; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n") << "standard input is empty";
  EXPECT_EQ(r.err, "err\n");
}

TEST(TestutilRunProcess, DirectoryAndWholeEnvironment) {
  TempDir dir;
  std::vector<std::string> env{"ONLY=1"};
  // pwd -P prints the path with symbolic links resolved, hence canonical in the expected text.
  // ${HOME-unset} gives unset only when HOME is absent, which shows that env replaces the
  // environment instead of adding to it.
  auto r = RunProcess({"/bin/sh", "-c", "pwd -P; echo \"$ONLY ${HOME-unset}\""}, dir.path(), &env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\n1 unset\n");
}

TEST(TestutilRunProcess, SignalAndMissingProgram) {
  // $$ is the shell's own process id, so the shell dies by a signal and has no exit status to
  // report. A path that cannot be started gives 127 instead, the number a shell uses.
  EXPECT_EQ(RunShell("kill -9 $$").status, -1);
  EXPECT_EQ(RunProcess({"/no/such/program"}).status, 127);
}

// The document check of the repository: valid, invalid, and not set up.
TEST(TestutilValidate, ValidInvalidAndMissing) {
  TempDir dir;
  const std::string good = dir / "good.json", bad = dir / "bad.json";
  WriteFile(good,
            R"({"bomFormat":"CycloneDX","specVersion":"1.5","version":1,)"
            R"("components":[{"type":"library","name":"a","bom-ref":"a"}],"dependencies":[{"ref":"a"}]})");
  // Four faults in one document: specVersion twice, two components sharing bom-ref a, a timestamp
  // that is no date-time, and a dependency on c, which no component declares. The loop below looks
  // for all four in the output of one run, so the checker must go on after the first.
  WriteFile(bad,
            R"({"bomFormat":"CycloneDX","specVersion":"1.5","specVersion":"1.5","version":1,)"
            R"("components":[{"type":"library","name":"a","bom-ref":"a"},{"type":"library","name":"b","bom-ref":"a"}],)"
            R"("metadata":{"timestamp":"today"},"dependencies":[{"ref":"a","dependsOn":["c"]}]})");
  auto ok = Validate(good);
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto invalid = Validate(bad);
  EXPECT_EQ(invalid.status, 1) << invalid.err;
  for (const char* why : {"repeated key \"specVersion\"", "bom-ref \"a\"", "date-time", "dependsOn \"c\""}) {
    EXPECT_NE(invalid.err.find(why), std::string::npos) << why << " in\n" << invalid.err;
  }
  // With the variable naming a directory that was not made, the document that gave 0 above now
  // gives 2.
  ScopedEnv nowhere("KESTRIX_CDXVAL_DIR", (dir / "none").c_str());
  auto missing = Validate(good);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("bash scripts/install-deps.sh"), std::string::npos) << missing.err;
}

TEST(TestutilShellQuote, SingleQuotesSurvive) {
  // Without sound quoting the shell would end the text at the apostrophe, expand $HOME or run x.
  EXPECT_EQ(Capture("printf %s " + ShellQuote("it's $HOME `x`")), "it's $HOME `x`");
}

// Processes that ask at once for the same fixture wait for one build; a
// changed input makes another; a failing script leaves nothing behind.
TEST(TestutilSharedFixture, BuiltOnceAcrossProcessesAndKeyedByItsInputs) {
  TempDir work("kx-fixture-");
  const std::string script = work / "make.sh", runs = work / "runs";
  // The script gets the directory to fill as $1 and the elements of args after it, so $2 is the
  // runs file. Each build appends one line there, which makes builds countable from outside.
  WriteFile(script, "set -eu\necho run >> \"$2\"\nmkdir -p \"$1/sub\"\necho made > \"$1/sub/f\"\n");
  const std::vector<std::string> args{runs};
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = ::fork();
    // _exit leaves the child without running the exit handlers or flushing the buffers it
    // inherited from the test process. Its status is 0 only when a directory came back.
    if (pid == 0) ::_exit(SharedFixture("probe", script, args, {"echo v1"}).empty() ? 1 : 0);
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string dir = SharedFixture("probe", script, args, {"echo v1"});
  ASSERT_FALSE(dir.empty());
  // Four calls in the children and one here have left a single line, so the script ran once.
  EXPECT_EQ(Slurp(runs), "run\n");
  EXPECT_EQ(Slurp(dir + "/sub/f"), "made\n");
  EXPECT_EQ(fs::path(dir).parent_path().string(), KX_BINARY_DIR "/test-fixtures");

  // Another toolchain's version is another fixture.
  const std::string other = SharedFixture("probe", script, args, {"echo v2"});
  EXPECT_NE(other, dir);
  EXPECT_EQ(Slurp(runs), "run\nrun\n");

  CopyTree(dir, work / "copy");
  EXPECT_EQ(Slurp(work / "copy/sub/f"), "made\n");

  // The failure check's statement may use no local variable.
  static std::string failScript, failed;
  failScript = work / "fail.sh";
  WriteFile(failScript, "mkdir -p \"$1\"\nexit 3\n");
  // Starts from a text that is not empty, so that the empty result checked below must come from
  // the call.
  failed = "unset";
  EXPECT_NONFATAL_FAILURE(failed = SharedFixture("probe", failScript, {}, {}), "failed (3)");
  EXPECT_EQ(failed, "");
  std::vector<fs::path> probes;
  for (const auto& e : fs::directory_iterator(KX_BINARY_DIR "/test-fixtures")) {
    const std::string n = e.path().filename().string();
    EXPECT_EQ(n.find(".part-"), std::string::npos) << e.path();
    if (n.starts_with("probe-")) probes.push_back(e.path());
  }
  // The failed build leaves a lock but no directory, hence one more lock than fixtures.
  EXPECT_EQ(probes.size(), 5u);  // two fixtures, three locks
  // Entries left here could add to the count of the next run.
  for (const auto& p : probes) RemoveTree(p.string());
}

TEST(TestutilTempDir, RemovesTreesWithClosedDirectories) {
  std::string kept;
  {
    TempDir dir("kx-testutil-");
    kept = dir.path();
    ASSERT_FALSE(kept.empty());
    // rfind from position 0 can match only at the start, so a result of 0 means the name has the
    // prefix.
    EXPECT_EQ(fs::path(kept).filename().string().rfind("kx-testutil-", 0), 0u);
    WriteFile(dir / "a/b/c.txt", "c");
    EXPECT_EQ(Slurp(dir / "a/b/c.txt"), "c");
    // The inner directory is closed first: once a has only its read bit, an ordinary user can no
    // longer reach a/b. Removal must open both again before it can delete what they hold.
    fs::permissions(dir / "a/b", fs::perms::none);
    fs::permissions(dir / "a", fs::perms::owner_read);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TestutilLogCapture, LevelsLinesAndCaller) {
  LogCapture rec;
  // The call site given here has to come back from Records further down.
  rec.Debug({FmtArg(1)}, {"a.cpp", 3});
  rec.Info({FmtArg("i")}, {});
  rec.Warn({FmtArg("w "), FmtArg(2)}, {});
  rec.Error({FmtArg("e")}, {});
  // A line is the level's letter, a colon and the arguments joined: "w " and 2 give W:w 2. The
  // lists for one level hold the text without the letter.
  EXPECT_EQ(rec.Lines(), (std::vector<std::string>{"D:1", "I:i", "W:w 2", "E:e"}));
  EXPECT_EQ(rec.Debugs(), std::vector<std::string>{"1"});
  EXPECT_EQ(rec.Infos(), std::vector<std::string>{"i"});
  EXPECT_EQ(rec.Warnings(), std::vector<std::string>{"w 2"});
  EXPECT_EQ(rec.Errors(), std::vector<std::string>{"e"});
  EXPECT_TRUE(rec.Has("W:w 2"));
  // Has compares whole lines, so the beginning of one is not enough.
  EXPECT_FALSE(rec.Has("W:w"));
  EXPECT_EQ(rec.Records()[0].File, "a.cpp");
  EXPECT_EQ(rec.Records()[0].Line, 3);
  rec.Clear();
  EXPECT_EQ(rec.Count(), 0u);
}

// Tasks log side by side while the test reads; nothing is lost and the
// previous logger comes back afterwards.
TEST(TestutilLogCapture, ScopedAndSafeAcrossTasks) {
  auto before = logger::Current();
  {
    ScopedLogCapture log;
    EXPECT_EQ(logger::Current().get(), log.get().get());
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
      tasks.emplace_back([t] {
        for (int i = 0; i < 250; ++i) logger::Info("task ", t, " line ", i);
      });
    }
    // Reads while the writers are running. The lines are not checked, because how many are there
    // depends on timing.
    for (int i = 0; i < 50; ++i) (void)log->Lines();
    for (auto& t : tasks) t.join();
    // Exact only after the joins: 4 tasks with 250 lines each.
    EXPECT_EQ(log->Count(), 1000u);
    EXPECT_TRUE(log->Has("I:task 3 line 249"));
  }
  EXPECT_EQ(logger::Current(), before);
}

// A call that does not return is abandoned when the bound passes: the wait
// ends at once, and leaving the scope does not wait for the call.
TEST(TestutilBoundedCall, AbandonsACallThatDoesNotReturn) {
  // The calls share ownership of the flag, since they still poll it after the scopes that started
  // them have ended.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  {
    BoundedCall stuck([release] {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 1;
    });
    EXPECT_FALSE(stuck.WaitFor(std::chrono::milliseconds(50)));
  }
  EXPECT_FALSE(FinishesWithin(std::chrono::milliseconds(50), [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Set only now, so both calls were still spinning during the checks above; a scope that waited
  // for its call would not have got this far.
  release->store(true);

  BoundedCall quick([] { return 7; });
  // ASSERT rather than EXPECT, so that Get is reached only after the call has finished.
  ASSERT_TRUE(quick.WaitFor(std::chrono::minutes(1)));
  EXPECT_EQ(quick.Get(), 7);
  EXPECT_TRUE(FinishesWithin(std::chrono::minutes(1), [] {}));
}

}  // namespace
}  // namespace kestrix::testutil

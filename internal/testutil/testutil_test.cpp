#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/testutil/env.h"
#include "internal/testutil/logrecorder.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "internal/testutil/files.h"

namespace kestrix::testutil {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TestutilMatchers, OkErrorIdentityAndText) {
  Error target = Error::New("target");
  Error wrapped = Error::Wrap("outer: target", target);
  Result<int> good = 3;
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
  EXPECT_THAT(Error(), Not(HasMessage(::testing::_)));
}

TEST(TestutilRunProcess, KeepsStatusAndBothStreamsApart) {
  auto r = RunShell("echo out; echo err >&2; read x && echo got; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n") << "standard input is empty";
  EXPECT_EQ(r.err, "err\n");
}

TEST(TestutilRunProcess, DirectoryAndWholeEnvironment) {
  TempDir dir;
  std::vector<std::string> env{"ONLY=1"};
  auto r = RunProcess({"/bin/sh", "-c", "pwd -P; echo \"$ONLY ${HOME-unset}\""}, dir.path(), &env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\n1 unset\n");
}

TEST(TestutilRunProcess, SignalAndMissingProgram) {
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
  ScopedEnv nowhere("KESTRIX_CDXVAL_DIR", (dir / "none").c_str());
  auto missing = Validate(good);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("bash scripts/install-deps.sh"), std::string::npos) << missing.err;
}

TEST(TestutilShellQuote, SingleQuotesSurvive) {
  EXPECT_EQ(Capture("printf %s " + ShellQuote("it's $HOME `x`")), "it's $HOME `x`");
}

TEST(TestutilTempDir, RemovesTreesWithClosedDirectories) {
  std::string kept;
  {
    TempDir dir("kx-testutil-");
    kept = dir.path();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(fs::path(kept).filename().string().rfind("kx-testutil-", 0), 0u);
    WriteFile(dir / "a/b/c.txt", "c");
    EXPECT_EQ(Slurp(dir / "a/b/c.txt"), "c");
    fs::permissions(dir / "a/b", fs::perms::none);
    fs::permissions(dir / "a", fs::perms::owner_read);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TestutilRecorder, LinesCarryTheLevel) {
  Recorder rec;
  rec.Debug({FmtArg(1)}, {});
  rec.Warn({FmtArg("w")}, {});
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"D:1", "W:w"}));
}

TEST(TestutilLevelRecorder, EachLevelHasItsList) {
  LevelRecorder rec;
  rec.Debug({FmtArg("d")}, {});
  rec.Info({FmtArg("i")}, {});
  rec.Warn({FmtArg("w")}, {});
  rec.Error({FmtArg("e")}, {});
  EXPECT_EQ(rec.debug, std::vector<std::string>{"d"});
  EXPECT_EQ(rec.info, std::vector<std::string>{"i"});
  EXPECT_EQ(rec.warnings, std::vector<std::string>{"w"});
  EXPECT_EQ(rec.errors, std::vector<std::string>{"e"});
}

}  // namespace
}  // namespace kestrix::testutil

/*
 * Runs the Lua test harness end to end: each Harness test writes plug-ins and Lua test files into
 * a temporary tree, calls RunCLI on it and checks the counts, the failure texts and sometimes the
 * captured standard output. The shared tree has one discovery plug-in that finds demo.lock and one
 * collection plug-in that makes a package of each of its lines. Expected failure lists rely on the
 * harness running files in path order and tests in name order.
 */
#include "internal/luaplugin/luatest/luatest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/logger/logger.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::luaplugin::luatest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Four levels, phase, platform, category and ecosystem, are what the harness needs to tie a test
// file to its plug-in; test names then begin with demo/discovery or demo/collection.
constexpr const char* kD = "discovery/cross-platform/extra-ecosystems/demo";
constexpr const char* kC = "collection/cross-platform/extra-ecosystems/demo";

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is shared by the whole process, so TearDown unsets it again.
    logger::SetLogger(std::make_shared<testutil::LogCapture>());
    Write(std::string(kD) + "/init.lua", "function discover() return kestrix.find_files_by_name({'demo.lock'}) end");
    Write(std::string(kC) + "/init.lua", R"~(function collect(path)
      local data = kestrix.read_file(path)
      for line in data:gmatch("[^\n]+") do
        kestrix.push_package({name = line, version = "1", purl_type = "generic", component_type = "library"})
      end
    end)~");
    // Two lines give two findings, a and b, both of version 1. Test discovery passes over
    // _testdata, but scans can read it.
    Write(std::string(kD) + "/_testdata/demo.lock", "a\nb\n");
  }
  void TearDown() override { logger::SetLogger(nullptr); }
  void Write(const std::string& rel, const std::string& content) { testutil::WriteFile(dir_ / rel, content); }
  // Runs the harness, keeping what it printed on standard output.
  Result<CLIResult> Run(const std::string& rel, const std::string& pattern = "", bool verbose = false,
                        bool failFast = false, std::chrono::seconds timeout = std::chrono::seconds(0)) {
    ::testing::internal::CaptureStdout();
    // Only standard output is captured; failures of a whole file are printed to standard error and
    // show up in the result alone.
    auto r = RunCLI(rel.empty() ? dir_.path() : dir_ / rel, pattern, verbose, failFast, timeout);
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }
  std::vector<std::string> FailureNames(const CLIResult& r) {
    std::vector<std::string> names;
    for (const auto& f : r.Failures) names.push_back(f.Name + ": " + f.Message);
    return names;
  }

  testutil::TempDir dir_;
  std::string out_;
};

// One test passes and one fails. The third calls fail and then skip, and counts as neither because
// skip wins.
TEST_F(Harness, ScansFixturesAndReportsInTheRunnerFormat) {
  Write(std::string(kD) + "/init_test.lua", R"~(
    function test_scan()
      local r = testing.scan_directory("_testdata")
      testing.assert_length(r.findings, 2)
      testing.assert_equals("a", r.findings[1].name)
      testing.assert_equals("pkg:generic/b@1", r.findings[2].purl)
    end
    function test_fails() testing.assert_equals(1, 2, "numbers") end
    function test_skipped() testing.fail("x") testing.skip() end)~");
  auto r = Run("", "", true);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Passed, 1);
  EXPECT_EQ(r->Failed, 1);
  EXPECT_THAT(FailureNames(*r), ElementsAre("demo/discovery/init_test/test_fails: numbers: expected 1, got 2"));
  EXPECT_THAT(out_, HasSubstr("=== RUN   demo/discovery/init_test/test_fails\n    numbers: expected 1, got 2\n"
                              "--- FAIL: demo/discovery/init_test/test_fails ("));
  EXPECT_THAT(out_, HasSubstr("--- PASS: demo/discovery/init_test/test_scan ("));
  // The time is rounded to whole milliseconds, so a test that does almost nothing shows 0s.
  EXPECT_THAT(out_, HasSubstr("--- SKIP: demo/discovery/init_test/test_skipped (0s)\n"));

  // Quiet: only failures print; a pattern picks by full or bare name.
  r = Run(kD, "demo/discovery");
  // The pattern matches the full names of all three tests, but the skipped one is in neither count
  // and prints nothing without verbose.
  EXPECT_EQ(r->Passed, 1);
  EXPECT_THAT(out_, StartsWith("    numbers: expected 1, got 2\n--- FAIL: "));
  r = Run("discovery", "^test_scan$");
  // The anchored pattern can match only the bare name, since the full name begins with demo/. The
  // path is the phase directory itself, so the root is found one level up.
  EXPECT_EQ(r->Passed + r->Failed, 1);
  r = Run("", "nothing-matches");
  // A pattern that selects no test gives an empty result, not an error.
  EXPECT_EQ(r->Passed + r->Failed, 0);
  EXPECT_EQ(Run("", "[").error().Message(), "invalid --run pattern: missing ]: [");
}

// The digits in the names fix the order of the failures. Only the first of the eight tests passes,
// so f[0] belongs to test_2 and f[6] to test_8.
TEST_F(Harness, AssertionSemantics) {
  Write(std::string(kD) + "/init_test.lua", R"~(
    function test_1_pass()
      testing.assert_equals(1, "1") testing.assert_true(0) testing.assert_true("") testing.assert_false(nil)
      testing.assert_contains("abc", "") testing.assert_not_nil(false) testing.assert_nil(nil, "m")
      testing.assert_matches("v1.2", "[0-9]+") testing.assert_not_equals(1, 2) testing.assert_length({1, 2}, 2)
    end
    function test_2_second_failure_wins() testing.assert_true(false) testing.assert_nil(false, "m") end
    function test_3_fail_sticks() testing.fail("first") testing.assert_true(true) end
    function test_4_bad_pattern() testing.assert_matches("x", "(") end
    function test_5_nil_message() testing.assert_true(true, nil) end
    function test_6_error_wins() testing.assert_true(false) error("boom") end
    function test_7_tables() testing.assert_equals({}, {}) end
    function test_8_contains() testing.assert_contains("abc", "z") end)~");
  auto r = Run("");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Passed, 1);
  auto f = FailureNames(*r);
  ASSERT_EQ(f.size(), 7u);
  // The reporter keeps one message, so the second failure replaces that of assert_true.
  EXPECT_EQ(f[0], "demo/discovery/init_test/test_2_second_failure_wins: m: expected nil, got false");
  // A passing assertion does not clear an earlier failure.
  EXPECT_EQ(f[1], "demo/discovery/init_test/test_3_fail_sticks: first");
  EXPECT_THAT(f[2], StartsWith("demo/discovery/init_test/test_4_bad_pattern: invalid pattern \"(\": missing )"));
  // The nil message is still an argument and is checked although the assertion itself holds.
  EXPECT_THAT(f[3], HasSubstr("bad argument #2 to 'assert_true' (string expected, got nil)"));
  // The text of a raised error takes the place of the failure recorded before it.
  EXPECT_THAT(f[4], HasSubstr("boom"));
  EXPECT_THAT(f[5], HasSubstr("expected table: 0x"));
  EXPECT_EQ(f[6], "demo/discovery/init_test/test_8_contains: expected \"abc\" to contain \"z\"");
}

// Both files run in the same interpreter. The second redefines test_a, which makes it a new
// function that runs again: one test from the first file and two from the second make 3.
TEST_F(Harness, EachFileRunsTheTestsItDefines) {
  Write(std::string(kD) + "/a_test.lua", "function test_a() end");
  Write(std::string(kD) + "/b_test.lua", "function test_a() end function test_b() end");
  auto r = Run("");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Passed, 3);
  EXPECT_EQ(r->Failed, 0);
}

// The three failures are the plug-in that did not load, test_a, and the test file with the syntax
// error; test_b is the one pass.
TEST_F(Harness, FileLevelFailuresAndFailFast) {
  Write("collection/p/c/broken/init.lua", "this is not lua");
  Write("collection/p/c/broken/init_test.lua", "function test_x() end");
  Write(std::string(kC) + "/init_test.lua", "function test_a() testing.fail('a') end function test_b() end");
  Write(std::string(kD) + "/init_test.lua", "syntax error here");
  auto r = Run("");
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT(FailureNames(*r), ::testing::Contains("broken/collection/init_test: no plugin VM found for collection/p/c/broken"));
  EXPECT_EQ(r->Failed, 3);
  EXPECT_EQ(r->Passed, 1);
  r = Run("", "", false, true);
  // collection/cross-platform sorts first, so test_a is the first failure; it stops test_b and all
  // later files.
  EXPECT_EQ(r->Failed, 1);
  EXPECT_EQ(r->Passed, 0);
}

// No file qualifies: the first lies in _testdata, and the other two have no init.lua beside them.
TEST_F(Harness, TreesWithoutTests) {
  Write(std::string(kD) + "/_testdata/x_test.lua", "function test_x() end");
  Write("discovery/orphan_test.lua", "function test_x() end");
  Write("collection/p/c/noinit/init_test.lua", "function test_x() end");
  EXPECT_EQ(Run("").error().Message(), "no *_test.lua files found under " + dir_.path());
}

// Names sort as loop, missing, outside, which gives the order of the failures. The one-second
// limit applies to each test separately, so the endless loop does not keep the others from
// running.
TEST_F(Harness, ScansStayInTheTreeAndLoopsEnd) {
  Write(std::string(kD) + "/init_test.lua", R"~(
    function test_outside() testing.scan_directory("../../../../..") end
    function test_missing() testing.scan_directory("nope") end
    function test_loop() while true do end end)~");
  auto r = Run("", "", false, false, std::chrono::seconds(1));
  ASSERT_THAT(r, IsOk());
  auto f = FailureNames(*r);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_THAT(f[0], HasSubstr("exceeded the run's time limit"));
  EXPECT_THAT(f[1], HasSubstr("path does not exist: " + dir_ / (std::string(kD) + "/nope")));
  // Five steps up from a fixture directory four levels deep end at the parent of the temporary
  // root.
  EXPECT_THAT(f[2], HasSubstr("is outside the plugin root"));
}

// The search climbs from the plug-in directory to the one that holds collection. At "/" there is
// no parent to try, so the path itself comes back.
TEST(HarnessPieces, RootDetection) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "collection/p/c/e/init.lua", "");
  EXPECT_EQ(detectPluginRoot(dir / "collection/p/c/e"), dir.path());
  EXPECT_EQ(detectPluginRoot(dir.path()), dir.path());
  EXPECT_EQ(detectPluginRoot("/"), "/");
}

}  // namespace
}  // namespace kestrix::luaplugin::luatest

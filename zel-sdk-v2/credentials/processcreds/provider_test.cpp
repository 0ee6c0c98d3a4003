/*
 * Tests the process provider end to end by running real commands and comparing the credentials or
 * the start of the error text. A table covers document contents and exit states, and further tests
 * cover expiry, time limits, argument splitting and the output cap. The last two start long sleeps
 * whose argument contains the test's pid, then search the live processes for that text to prove
 * that nothing outlives the call. They need a POSIX system with sh and the usual small tools.
 */
#include "zel-sdk-v2/credentials/processcreds/provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"

namespace zel::credentials::processcreds {
namespace {

// wantErr is matched as a prefix, so a row can leave out the tail that comes from the parser or
// the system.
struct Case {
  const char* name;
  std::string command;
  std::string wantErr;  // empty: success
};

TEST(Process, Outcomes) {
  // Rows with quotes or braces run through sh, while "echo null", "true" and the missing program
  // are started directly. That is why the missing program gives an exec error; under sh it would
  // be a non-zero exit status.
  const Case cases[] = {
      {"minimal document", R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}')", ""},
      {"member names in lower case", R"(printf '{"version":1,"accesskeyid":"AK","secretaccesskey":"SK"}')", ""},
      {"version 2", R"(printf '{"Version":2,"AccessKeyId":"AK","SecretAccessKey":"SK"}')",
       "process provider error: wrong version in process output (not 1)"},
      {"no version", R"(printf '{"AccessKeyId":"AK","SecretAccessKey":"SK"}')", "process provider error: wrong version in process output (not 1)"},
      {"null output", "echo null", "process provider error: wrong version in process output (not 1)"},
      {"version as text", R"(printf '{"Version":"1","AccessKeyId":"AK","SecretAccessKey":"SK"}')", "process provider error: parse failed of process output"},
      {"version as float", R"(printf '{"Version":1.0,"AccessKeyId":"AK","SecretAccessKey":"SK"}')", "process provider error: parse failed of process output"},
      {"missing secret", R"(printf '{"Version":1,"AccessKeyId":"AK"}')", "process provider error: missing SecretAccessKey in process output"},
      {"missing key id", R"(printf '{"Version":1,"SecretAccessKey":"SK"}')", "process provider error: missing AccessKeyId in process output"},
      {"bad expiration", R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"tomorrow"}')",
       "process provider error: parse failed of process output"},
      {"empty output", "true", "process provider error: parse failed of process output"},
      {"valid document then exit 1", R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}'; exit 1)",
       "process provider error: error in credential_process: exit status 1"},
      {"empty command", "", "process provider error: failed to prepare command: command must not be empty"},
      {"missing program", "/nonexistent/helper --profile dev", "process provider error: error in credential_process: exec: \"/nonexistent/helper\""},
  };
  for (const auto& c : cases) {
    // A new provider for each row, so no state passes from one command to the next.
    auto r = NewProvider(c.command)->Retrieve(kestrix::Context::Background());
    if (c.wantErr.empty()) {
      // ASSERT rather than EXPECT, because the lines below dereference the result.
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->AccessKeyID, "AK") << c.name;
      EXPECT_EQ(r->Source, "ProcessProvider");
      // None of the successful rows prints an Expiration.
      EXPECT_FALSE(r->CanExpire);
      EXPECT_EQ(r->SessionToken, "");
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // rfind with position 0 can match at the start only, which makes it a prefix test.
      EXPECT_EQ(r.error().Message().rfind(c.wantErr, 0), 0u) << c.name << ": " << r.error().Message();
      // The message alone would not show the type; callers can also find ProviderError in the
      // error itself.
      EXPECT_NE(r.error().As<ProviderError>(), nullptr);
    }
  }
}

TEST(Process, ExpirationAndTimeouts) {
  // Passing a null context is allowed: the provider uses the background context instead.
  auto exp = NewProvider(R"(printf '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"}')")
                 ->Retrieve(nullptr);
  ASSERT_TRUE(exp.ok());
  EXPECT_TRUE(exp->CanExpire);
  // 2030-01-01 is 1893456000 in Unix seconds; one day (86400) and 03:04:05 (11045) make
  // 1893553445.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(exp->Expires.time_since_epoch()).count(), 1893553445);
  EXPECT_EQ(exp->SessionToken, "T");

  // The limit of 200 ms is far below the 5 s sleep, so the command has to be killed while it is
  // still silent.
  auto slow = NewProvider("sleep 5", {[](Options& o) { o.Timeout = std::chrono::milliseconds(200); }})->Retrieve(nullptr);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().Message().rfind("process provider error: credential process timed out: ", 0), 0u) << slow.error().Message();

  // The program would succeed at once, so the error shows that a zero limit is honoured and not
  // taken as no limit.
  auto zero = NewProvider("true", {[](Options& o) { o.Timeout = std::chrono::nanoseconds(0); }})->Retrieve(nullptr);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().Message().rfind("process provider error: credential process timed out: ", 0), 0u);

  EXPECT_EQ(NewProvider("true")->ProviderSources(), std::vector<zel::CredentialSource>{18});
}

TEST(Process, PlainCommandRunsWithoutAShellAndOutputIsCapped) {
  // Slashes and dashes do not call for a shell.
  EXPECT_FALSE(HasShellSyntax("/opt/helper --profile dev"));
  EXPECT_TRUE(HasShellSyntax("helper | jq"));
  EXPECT_TRUE(HasShellSyntax("helper $HOME"));
  DefaultNewCommandBuilder b;
  // The doubled blank checks that a run of separators yields no empty argument.
  b.Args = {"/opt/helper  --profile dev"};
  EXPECT_EQ(b.NewCommand(nullptr)->Argv, (std::vector<std::string>{"/opt/helper", "--profile", "dev"}));
  b.Args = {"helper; rm x"};
  // The line reaches sh whole, as one argument, because the shell does the splitting.
  EXPECT_EQ(b.NewCommand(nullptr)->Argv, (std::vector<std::string>{"sh", "-c", "helper; rm x"}));

  // The pid in the name keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kx-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto script = (dir / "helper").string();
  {
    std::ofstream o(script);
    // The script prints its first argument as the key id, so the result reveals what the provider
    // passed to it.
    o << "#!/bin/sh\nprintf '{\"Version\":1,\"AccessKeyId\":\"%s\",\"SecretAccessKey\":\"SK\"}' \"$1\"\n";
  }
  ::chmod(script.c_str(), 0755);
  // The command stays free of shell syntax as long as the temporary path does, so FROMARG becomes
  // $1 by the builder's own splitting.
  auto r = NewProvider(script + " FROMARG")->Retrieve(nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->AccessKeyID, "FROMARG");

  // 2000000 bytes is well over the cap of 1048576. The zero bytes are no JSON either, but the size
  // error comes before any parsing.
  auto big = NewProvider("head -c 2000000 /dev/zero")->Retrieve(nullptr);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "process provider error: credential process output exceeds 1048576 bytes");
  std::filesystem::remove_all(dir);
}


TEST(Process, ATimeOutEndsEveryProcessTheCommandStarted) {
  // A sleep whose length names this test run, so its processes can be found.
  std::string mark = "200." + std::to_string(::getpid());
  // The pipe forces a shell, which gives the group several processes. Killing just the shell would
  // leave the sleeps running for more than 200 s.
  auto r = NewProvider("sleep " + mark + " | sleep " + mark, {[](Options& o) { o.Timeout = std::chrono::milliseconds(300); }})->Retrieve(nullptr);
  ASSERT_THAT(r, kestrix::testutil::HasMessage(::testing::StartsWith("process provider error: credential process timed out: ")));
  // The provider waits for the group's leader only, so the other killed processes may take a
  // moment to disappear.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kestrix::testutil::LiveProcessesWith(mark).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(kestrix::testutil::LiveProcessesWith(mark), ::testing::IsEmpty());
  // Cleans up after a failed expectation; when the test passes the list is empty.
  for (int pid : kestrix::testutil::LiveProcessesWith(mark)) ::kill(pid, SIGKILL);
}

TEST(Process, ACommandThatClosesItsOutputAndGoesOnEndsWithTheDeadline) {
  // The prefix differs from the 200 used in the test above, so neither search finds the other's
  // sleeps.
  std::string mark = "201." + std::to_string(::getpid());
  const std::string json = R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})";
  // In the first row the pipe ends early but the leader lives on, so the wait for the exit must
  // time out. In the second the leader exits with 0, and the sleep, which holds no copy of the
  // pipe, must be killed without spoiling the result.
  struct Case {
    const char* name;
    std::string command;
    bool ok;
  } cases[] = {
      // Prints its answer, closes its output and keeps running.
      {"leader stays", "echo '" + json + "'; exec >&-; sleep " + mark, false},
      // Prints its answer and ends, leaving a child behind.
      {"child left behind", "echo '" + json + "'; (sleep " + mark + " >/dev/null &)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit comes from the caller's context here; the provider's own default of 60 s is longer
    // and never reached.
    auto [ctx, cancel] = kestrix::Context::WithTimeout(kestrix::Context::Background(), std::chrono::seconds(2));
    auto t0 = std::chrono::steady_clock::now();
    auto r = NewProvider(c.command)->Retrieve(ctx);
    cancel();
    // Generous against the 2 s deadline, yet far below the 201 s that waiting for the sleep would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    if (c.ok) {
      EXPECT_THAT(r, kestrix::testutil::IsOk());
    } else {
      EXPECT_THAT(r, kestrix::testutil::HasMessage(::testing::StartsWith("process provider error: credential process timed out: ")));
    }
    // Both rows share one mark, so the first row's processes must be gone before the second is
    // judged.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!kestrix::testutil::LiveProcessesWith(mark).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(kestrix::testutil::LiveProcessesWith(mark), ::testing::IsEmpty());
    for (int pid : kestrix::testutil::LiveProcessesWith(mark)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace zel::credentials::processcreds

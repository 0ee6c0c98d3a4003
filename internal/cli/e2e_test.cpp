// Runs the built program and checks what a user sees: output streams, exit
// status, written files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/cli/cli.h"
#include "internal/common/format.h"
#include "internal/testutil/archives.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"

extern char** environ;

namespace kestrix::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using testutil::Outcome;
const std::string& kProgram = testutil::ProgramPath();
const std::regex kMainErrorLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
const std::regex kKeyValueRecord(R"(^time="\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}" level=(debug|info|warning|error)( msg=("([^"\\]|\\.)*"|\S+))? file="[^"]+:\d+:"$)");

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "program not built: " << kProgram;
    dir = testutil::MakeTempDir("kx-e2e-");
    ASSERT_FALSE(dir.empty());
    home = dir + "/home";
    work = dir + "/work";
    fs::create_directories(home);
    fs::create_directories(work + "/tree/sub");
    std::ofstream(work + "/tree/readme.txt") << "hello\n";
    std::ofstream(work + "/tree/sub/notes.md") << "# notes\n";
  }
  void TearDown() override {
    if (!dir.empty()) testutil::RemoveTree(dir);
  }

  // Runs the program in the work directory with HOME and NO_COLOR set,
  // standard input from /dev/null.
  Outcome run(const Args& args, const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const char* v : {"QUILLAN_KESTRIX_USERNAME", "QUILLAN_KESTRIX_PASSWORD", "ZEL_PROFILE", "ZEL_REGION"}) {
      vars.erase(v);
    }
    vars["HOME"] = home;
    vars["NO_COLOR"] = "1";
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);

    Args argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return testutil::RunProcess(argv, work, &envStrings);
  }

  // The text main printed after its date and time prefix.
  static std::string mainError(const Outcome& r) {
    std::smatch m;
    if (!std::regex_match(r.err, m, kMainErrorLine)) return "<not one prefixed line: " + r.err + ">";
    return m[1];
  }

  // The environment run() gives the program, as KEY=VALUE texts.
  std::vector<std::string> environment(const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const char* v : {"QUILLAN_KESTRIX_USERNAME", "QUILLAN_KESTRIX_PASSWORD", "ZEL_PROFILE", "ZEL_REGION"}) {
      vars.erase(v);
    }
    vars["HOME"] = home;
    vars["NO_COLOR"] = "1";
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }

  // Runs the program in the background in the work directory, waits until
  // the shell test `ready` holds (polled, at most 120 s), sends the signals
  // in order and waits for the program to end. Its standard output and
  // error are also in dir/out.txt and dir/err.txt while it runs.
  Outcome runUntil(const Args& args, const std::string& ready, const std::vector<std::string>& signals,
                   const std::map<std::string, std::string>& env = {}) {
    std::string cmd = "cd " + testutil::ShellQuote(work) + " && env -i";
    for (const auto& kv : environment(env)) cmd += " " + testutil::ShellQuote(kv);
    cmd += " " + testutil::ShellQuote(kProgram);
    for (const auto& a : args) cmd += " " + testutil::ShellQuote(a);
    const std::string out = testutil::ShellQuote(dir + "/out.txt"), err = testutil::ShellQuote(dir + "/err.txt");
    cmd += " >" + out + " 2>" + err + " & pid=$!; n=0; until " + ready +
           "; do if [ $n -ge 12000 ]; then echo 'never ready' >&2; break; fi; sleep 0.01; n=$((n+1)); done;";
    for (const auto& sig : signals) cmd += " kill -" + sig + " $pid;";
    cmd += " wait $pid; st=$?; exit $st";
    Outcome r = testutil::RunShell(cmd);
    r.out = testutil::Slurp(dir + "/out.txt");
    r.err = testutil::Slurp(dir + "/err.txt") + r.err;
    return r;
  }

  // The text of main's line, the last on standard error (log lines may
  // come before it).
  static std::string lastError(const Outcome& r) {
    auto lines = testutil::Lines(r.err);
    if (lines.empty()) return "<nothing on standard error>";
    return mainError(Outcome{r.status, "", lines.back() + "\n"});
  }

  // Runs the program with its standard output read line by line as it
  // comes; the moment a line holds `line`, the signals go to the program in
  // order (the program stops at once on STOP, so what it does after the
  // line does not race the test). Standard output is also kept in r.out.
  Outcome runOnLine(const Args& args, const std::string& line, const std::vector<std::string>& signals,
                    const std::map<std::string, std::string>& env = {}) {
    const std::string pidf = testutil::ShellQuote(dir + "/pid"), statusf = testutil::ShellQuote(dir + "/status"),
                      out = testutil::ShellQuote(dir + "/out.txt"), err = testutil::ShellQuote(dir + "/err.txt");
    std::string prog = "env -i";
    for (const auto& kv : environment(env)) prog += " " + testutil::ShellQuote(kv);
    prog += " " + testutil::ShellQuote(kProgram);
    for (const auto& a : args) prog += " " + testutil::ShellQuote(a);
    std::string kills;
    for (const auto& sig : signals) kills += "; kill -" + sig + " $p";
    std::string cmd = "cd " + testutil::ShellQuote(work) + " && rm -f " + out + " && { " + prog + " 2>" + err +
                      " & echo $! > " + pidf + "; wait $!; echo $? > " + statusf + "; } | { found=; " +
                      "while IFS= read -r l; do printf '%s\\n' \"$l\" >> " + out +
                      "; if [ -z \"$found\" ]; then case $l in *" + testutil::ShellQuote(line) + "*) found=1; read p < " + pidf + kills + ";; esac; fi; done; }";
    Outcome r = testutil::RunShell(cmd);
    r.out = testutil::Slurp(dir + "/out.txt");
    r.err = testutil::Slurp(dir + "/err.txt") + r.err;
    std::string status = testutil::Slurp(dir + "/status");
    r.status = status.empty() ? -1 : std::stoi(status);
    return r;
  }

  static void expectValidDocument(const std::string& path) {
    auto check = testutil::Validate(path);
    EXPECT_EQ(check.status, 0) << "not a valid CycloneDX document: " << path << "\n" << check.err;
  }

  std::string dir, home, work;
};

TEST_F(EndToEnd, VersionShortcut) {
  for (const Args& args : {Args{"--version"}, Args{"container", "--image", "x", "--version"},
                           Args{"no-such-command", "--version"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "1.16.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEnd, PluginHelpShortcut) {
  for (const Args& args : {Args{"plugin", "--help"}, Args{"--help", "plugin"}, Args{"plugin", "test", "-h"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: " + kProgram + " plugin <command> [<args>]\n\nDevelop, test, and validate Lua plugins\n", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n  --fail-fast    Stop running tests after the first failure\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "e\n") << "nothing is added after the usage text";
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEnd, HelpOfASubcommand) {
  Outcome r = run({"container", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: " + kProgram + " container -i|--image <text> [<options>]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Specifies the container image to inventory"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(EndToEnd, ParseErrorsPrintUsageAndFail) {
  struct Case {
    Args args;
    std::string usageHead;
    std::string errorPart;
  };
  const Case cases[] = {
      {{}, "usage: " + kProgram + " <command> [<options>]\n", "a command is required"},
      {{"-h"}, "usage: " + kProgram + " <command> [<options>]\n", "\"-h\""},
      {{"-q", "container", "-i", "x"}, "usage: " + kProgram + " <command> [<options>]\n", "\"-q\""},
      {{"plugin"}, "usage: " + kProgram + " plugin <command> [<options>]\n", "test, new"},
      {{"container"}, "usage: " + kProgram + " container -i|--image <text> [<options>]\n", "--image"},
      {{"directory", "--path", ".", "--depth", "-2"}, "usage: " + kProgram + " directory --path <text> [<options>]\n",
       "invalid value -2 for --depth: must be -1 or more"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.errorPart);
    Outcome r = run(tc.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("\n" + tc.usageHead, 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    EXPECT_NE(mainError(r).find(tc.errorPart), std::string::npos) << r.err;
  }
}

TEST_F(EndToEnd, RefusedSettings) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"directory", "--path", ".", "--scan-sbom-output-format", "json"},
       "invalid Quillan Scan response format provided: 'json'; valid options are 'cyclonedx' or 'quillan' for ZEL "
       "Quillan, or custom values when using --scan-sbom-endpoint"},
      {{"directory", "--path", ".", "--scan-sbom-endpoint", "http://x"},
       "--scan-sbom-output-format is required when using --scan-sbom-endpoint"},
      {{"container", "-i", "x", "-u", "bob", "--image-max-pull-size", "-1"},
       "[InvalidClientConfig]: image max pull size must be 0 (no limit) or a positive value"},
      {{"binary", "--path", ""}, "path to compiled Go or Rust binary not provided; specify using the '--path' argument"},
      {{"directory", "--path", ".", "--scanners", "a", "--skip-scanners", "b"},
       "[InvalidClientConfig]: invoked mutually exclusive functions: SetSkippedAnalyzers() and SetSelectedAnalyzers()"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.error);
    Outcome r = run(tc.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastError(r), tc.error);
    EXPECT_EQ(r.out, "") << "without -o only the document goes to standard output";
    EXPECT_EQ(r.err.find("Enter container registry password"), std::string::npos) << "no prompt";
    EXPECT_EQ(r.err.find("Elapsed time"), std::string::npos);
  }
  // Failures before validation log no banner.
  EXPECT_EQ(run({"binary", "--path", ""}).out, "");
}

TEST_F(EndToEnd, DirectoryScanToFile) {
  Outcome r = run({"directory", "--path", work + "/tree", "-o", "out.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string doc = work + "/out.json";
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto j = nlohmann::json::parse(testutil::Slurp(doc));
  EXPECT_EQ(j["bomFormat"], "CycloneDX");
  EXPECT_EQ(j["specVersion"], "1.5");
  expectValidDocument(doc);

  auto out = testutil::Lines(r.out);
  ASSERT_GE(out.size(), 3u);
  for (const auto& l : out) EXPECT_TRUE(std::regex_match(l, kKeyValueRecord)) << l;
  EXPECT_NE(out[0].find("v1.16.0 - linux amd64 - "), std::string::npos) << out[0];
  EXPECT_NE(out[1].find("-o out.json]"), std::string::npos) << out[1];
  EXPECT_NE(out.back().find("msg=\"Elapsed time: "), std::string::npos) << out.back();
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](auto& l) { return l.find("level=debug") != std::string::npos; }), 0);

  ASSERT_EQ(::stat((home + "/.quillan-kestrix").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EndToEnd, QuietPrintsNothing) {
  Outcome r = run({"directory", "--path", work + "/tree", "-q", "-o", "out.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(work + "/out.json"));
}

TEST_F(EndToEnd, DocumentOnStandardOutput) {
  Outcome r = run({"directory", "--path", work + "/tree", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), 3u);
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "}\n\n") << "the document's own line break and one more";
  std::string doc = work + "/stdout.json";
  std::ofstream(doc) << r.out.substr(0, r.out.size() - 1);
  expectValidDocument(doc);
}

TEST_F(EndToEnd, DebugFilePathsShowsDebugRecords) {
  Outcome r = run({"directory", "--path", work + "/tree", "--debug-file-paths", "-o", "out.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("level=debug"), std::string::npos) << r.out;
}

TEST_F(EndToEnd, FailedWriteLogsOnceAndHasNoElapsedTime) {
  Outcome r = run({"directory", "--path", work + "/tree", "-o", "missing/out.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Elapsed time"), std::string::npos);
  auto err = testutil::Lines(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back().substr(20), "open missing/out.json: no such file or directory");
  EXPECT_EQ(std::count_if(err.begin(), err.end(),
                          [](auto& l) { return l.find("level=error msg=\"open missing/out.json") != std::string::npos; }),
            1);

  Outcome quiet = run({"directory", "--path", work + "/tree", "-q", "-o", "missing/out.json"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(mainError(quiet), "open missing/out.json: no such file or directory") << "only main's line";
}

TEST_F(EndToEnd, PasswordPromptWithoutTerminalEndsTheRun) {
  // With -o the prompt is on standard output; without, the document alone
  // goes there and the prompt to standard error.
  for (bool toFile : {true, false}) {
    Args args{"container", "-i", "alpine:latest", "-u", "bob"};
    if (toFile) args.insert(args.end(), {"-o", "out.json"});
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no terminal is available"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QUILLAN_KESTRIX_PASSWORD"), std::string::npos) << r.err;
    const std::string& prompted = toFile ? r.out : r.err;
    EXPECT_NE(prompted.find("Enter container registry password or token for user 'bob': \n"), std::string::npos)
        << prompted;
    if (!toFile) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(r.err.find("level=error"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("v1.16.0"), std::string::npos) << "no banner";
  }
}

TEST_F(EndToEnd, PasswordPromptFailureUnderQuietEndsWithItsLine) {
  Outcome r = run({"container", "-i", "alpine:latest", "-u", "bob", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(mainError(r).find("no terminal is available"), std::string::npos) << r.err;
}

TEST_F(EndToEnd, ADocumentThatCannotBeWrittenFailsTheRun) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
  std::string cmd = testutil::ShellQuote(kProgram) + " directory --path " + testutil::ShellQuote(work + "/tree") +
                    " -q > /dev/full 2>" + testutil::ShellQuote(dir + "/err.txt");
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(dir + "/err.txt");
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("write /dev/stdout: no space left on device"), std::string::npos) << err;
}

TEST_F(EndToEnd, TargetsThatCannotBeScannedFailWithTheirCause) {
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      {{"directory", "--path", "/nonexistent"},
       "[ArtifactTraversalFailed]: failed to traverse directory: stat /nonexistent: no such file or directory"},
      {{"archive", "--path", "/nonexistent.tar.gz"},
       "[ArtifactTraversalFailed]: failed to traverse directory: stat /nonexistent.tar.gz: no such file or directory"},
      {{"volume", "--path", ""},
       "[ArtifactTraversalFailed]: failed to traverse mounted volume: expected target directory but have empty string"},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    args.push_back("-q");
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
}

TEST_F(EndToEnd, ATargetLinkIsFollowed) {
  fs::create_directory_symlink(work + "/tree", work + "/link");
  for (const std::string& p : {work + "/link", work + "/link/"}) {
    Outcome r = run({"directory", "--path", p, "--debug-file-paths", "-o", "out.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("visiting file path=\\\"" + work + "/link/sub/notes.md"), std::string::npos) << r.out;
  }
}

TEST_F(EndToEnd, TimeLimitsTooLargeForTheClockAreNoLimit) {
  fs::create_directories(work + "/empty");
  for (const char* t : {"9223372036", "18446744073", "99999999999"}) {
    Outcome r = run({"directory", "--path", work + "/empty", "-t", t, "-q", "-o", "out.json"});
    EXPECT_EQ(r.status, 0) << t << ": " << r.err;
    EXPECT_EQ(r.err, "") << t;
    expectValidDocument(work + "/out.json");
  }
}

// Without -o the document is alone on standard output: log lines and a
// plug-in's print go to standard error.
TEST_F(EndToEnd, DocumentAloneOnStandardOutputWithoutQuiet) {
  const std::string say = "function collect(path)\n  print('plugin collect says hi')\nend\n";
  testutil::WriteFile(dir + "/P/discovery/cross-platform/extra-ecosystems/demo/init.lua",
                      "function discover()\n  print('plugin discover says hi')\n"
                      "  return kestrix.find_files_by_name({'demo.lock'})\nend\n");
  testutil::WriteFile(dir + "/P/collection/cross-platform/extra-ecosystems/demo/init.lua", say);
  testutil::WriteFile(work + "/tree/demo.lock", "x");
  Outcome r = run({"directory", "--path", work + "/tree", "--plugin-dir", dir + "/P"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string doc = dir + "/sbom.json";
  std::ofstream(doc) << r.out;
  expectValidDocument(doc);
  EXPECT_EQ(r.out.find("says hi"), std::string::npos);
  EXPECT_NE(r.err.find("plugin discover says hi"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("plugin collect says hi"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("msg=\"Elapsed time: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("v1.16.0 - linux amd64 - "), std::string::npos) << r.err;

  // The same through the shell's redirection, as a user runs it.
  std::string cmd = "cd " + testutil::ShellQuote(work) + " && NO_COLOR=1 HOME=" + testutil::ShellQuote(home) + " " +
                    testutil::ShellQuote(kProgram) + " directory --path tree > " + testutil::ShellQuote(dir + "/r.json") +
                    " 2>/dev/null";
  ASSERT_EQ(testutil::Sh(cmd), 0);
  expectValidDocument(dir + "/r.json");
}

// The names beside the output in the work directory that are none of the
// fixture's: a temporary file left behind would show here.
std::vector<std::string> strayNames(const std::string& work) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(work)) {
    std::string n = e.path().filename().string();
    if (n != "tree" && n != "out.json") out.push_back(n);
  }
  return out;
}

// A document at -o stays byte for byte whatever a later run does that does
// not end with a whole new document.
TEST_F(EndToEnd, AnOutputFileIsReplacedOnlyByAWholeDocument) {
  // Big enough that writing its document takes a while.
  std::string lock = R"({"name":"app","version":"1.0.0","lockfileVersion":3,"packages":{"":{"name":"app","version":"1.0.0"})";
  for (int i = 0; i < 80000; ++i) lock += Sprintf(R"(,"node_modules/p%d":{"version":"1.0.%d"})", i, i);
  lock += "}}";
  testutil::WriteFile(work + "/tree/package-lock.json", lock);
  const std::string out = work + "/out.json";
  ASSERT_EQ(run({"directory", "--path", work + "/tree", "-q", "-o", "out.json"}).status, 0);
  ::chmod(out.c_str(), 0640);
  const std::string good = testutil::Slurp(out);
  ASSERT_GT(good.size(), 1000000u);

  struct Case {
    std::string name;
    Args args;
    std::string error;
  } cases[] = {
      {"missing target", {"directory", "--path", work + "/missing", "-o", "out.json"}, "no such file or directory"},
      {"own target", {"directory", "--path", out, "-o", "out.json"},
       "refusing to write the SBOM to out.json: it is the scan target " + out},
      {"own target through a link", {"archive", "--path", work + "/tree/../out.json", "-o", out},
       "refusing to write the SBOM to " + out + ": it is the scan target"},
      {"own binary target", {"binary", "--path", "out.json", "-q", "-o", out}, "it is the scan target out.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(testutil::Lines(r.err).back().find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(testutil::Slurp(out), good);
    EXPECT_EQ(strayNames(work), std::vector<std::string>{});
  }

  // Stopped while the document is written: the old one stays, no temporary file.
  for (const char* sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    Outcome r = runOnLine({"directory", "--path", "tree", "-o", "out.json"}, "msg=\"encoding findings\"",
                          {"STOP", sig, "CONT"});
    EXPECT_EQ(r.status, 1) << r.err;
    auto err = testutil::Lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("process has been terminated with the following status: "), std::string::npos) << r.err;
    EXPECT_EQ(testutil::Slurp(out), good);
    EXPECT_EQ(strayNames(work), std::vector<std::string>{});
  }

  // A whole new document replaces it and keeps its mode.
  testutil::WriteFile(work + "/tree/package-lock.json", "{}");
  ASSERT_EQ(run({"directory", "--path", "tree", "-q", "-o", "out.json"}).status, 0);
  EXPECT_NE(testutil::Slurp(out), good);
  expectValidDocument(out);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(strayNames(work), std::vector<std::string>{});
}

TEST_F(EndToEnd, AMissingOutputFolderIsFoundBeforeTheScan) {
  Outcome r = run({"directory", "--path", work + "/tree", "-o", "missing/out.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testutil::Lines(r.err).back().substr(20), "open missing/out.json: no such file or directory");
  EXPECT_EQ(r.out.find("walking the artifact"), std::string::npos) << r.out;
  std::ofstream(work + "/plain") << "x";
  Outcome notDir = run({"directory", "--path", work + "/tree", "-q", "-o", "plain/out.json"});
  EXPECT_EQ(notDir.status, 1);
  EXPECT_EQ(mainError(notDir), "open plain/out.json: not a directory");
}

// A target of the wrong kind fails naming it, and a pipe or device is never
// read (a read of this pipe, which has no writer, would never end).
TEST_F(EndToEnd, TargetsOfTheWrongKindFailNamingThem) {
  const std::string fifo = work + "/fifo", plain = work + "/plain.txt", xz = work + "/app.tar.xz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(plain) << "just text\n";
  std::ofstream(xz) << std::string("\xFD" "7zXZ\0\0", 6) << std::string(64, 'x');
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"archive", "--path", xz}, "[UnpackArchiveFailed]: " + xz + ": unsupported mime type: application/x-xz"},
      {{"directory", "--path", xz}, "[ArtifactTraversalFailed]: failed to traverse directory: " + xz +
                                        " is a regular file of type application/x-xz"},
      {{"volume", "--path", plain}, "[ArtifactTraversalFailed]: failed to traverse mounted volume: " + plain +
                                        " is a regular file, not a directory"},
      {{"localhost", "--path", "/typo", "--skip-cloud-metadata"},
       "[ArtifactTraversalFailed]: failed to traverse localhost: stat /typo: no such file or directory"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const auto& [path, what] : {std::pair{fifo, std::string("a named pipe")},
                                   std::pair{std::string("/dev/zero"), std::string("a character device")}}) {
    all.push_back({{"directory", "--path", path},
                   "[ArtifactTraversalFailed]: failed to traverse directory: " + path + " is " + what +
                       ", not a directory or an archive"});
    all.push_back({{"archive", "--path", path},
                   "[ArtifactTraversalFailed]: failed to traverse directory: " + path + " is " + what +
                       ", not a directory or an archive"});
    all.push_back({{"volume", "--path", path},
                   "[ArtifactTraversalFailed]: failed to traverse mounted volume: " + path + " is " + what +
                       ", not a directory"});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    for (bool quiet : {false, true}) {
      Args args = c.args;
      if (quiet) args.push_back("-q");
      args.insert(args.end(), {"-o", "out.json"});
      Outcome r = run(args);
      EXPECT_EQ(r.status, 1);
      auto err = testutil::Lines(r.err);
      ASSERT_FALSE(err.empty());
      EXPECT_NE(err.back().find(c.error), std::string::npos) << r.err;
      if (quiet) {
        EXPECT_EQ(err.size(), 1u) << r.err;
      }
      EXPECT_FALSE(fs::exists(work + "/out.json"));
    }
  }
}

// Ctrl-C while an archive is unpacked: the clean-up runs once and the
// interrupt message is the last line, also under -q.
TEST_F(EndToEnd, TheInterruptMessageIsTheLastLine) {
  ASSERT_TRUE(testutil::WriteManyFilesTarGz(work + "/big.tar.gz", 120000, 512));
  const std::string tmp = dir + "/tmp";
  fs::create_directories(tmp);
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "no -q");
    Args args{"archive", "--path", "big.tar.gz", "-o", "out.json"};
    if (quiet) args.push_back("-q");
    Outcome r = runUntil(args, "[ -n \"$(ls -A " + testutil::ShellQuote(tmp) + ")\" ]", {"INT"}, {{"TMPDIR", tmp}});
    EXPECT_EQ(r.status, 1);
    auto err = testutil::Lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.back().find("process has been terminated with the following status: interrupt"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("o such file or directory"), std::string::npos) << r.err;
    if (quiet) {
      EXPECT_EQ(mainError(r), "process has been terminated with the following status: interrupt");
    } else {
      EXPECT_EQ(std::count_if(err.begin(), err.end(), [](auto& l) { return l.find("level=error") != std::string::npos; }),
                1)
          << r.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_FALSE(fs::exists(work + "/out.json"));
  }
}

// -q mutes standard output only: a volume scan stopped while it stages a
// nested jar still ends with its line on standard error.
TEST_F(EndToEnd, ASignalUnderQuietStillEndsWithItsLine) {
  if (!testutil::HaveTool("python3")) GTEST_SKIP() << "needs python3 (scripts/install-deps.sh)";
  fs::create_directories(work + "/vol/app");
  // Many nested jars of zeros: small to store, each staged whole in TMPDIR.
  ASSERT_EQ(testutil::Sh("python3 -c \"import io,zipfile\n"
                         "inner=io.BytesIO()\n"
                         "with zipfile.ZipFile(inner,'w',zipfile.ZIP_STORED) as z: z.writestr('blob.bin', bytes(2<<20))\n"
                         "with zipfile.ZipFile('" + work + "/vol/app/outer.jar','w',zipfile.ZIP_DEFLATED) as z:\n"
                         "  [z.writestr('lib/inner%d.jar' % i, inner.getvalue()) for i in range(400)]\n\""),
            0);
  for (const char* sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    const std::string tmp = dir + "/tmp-" + sig;
    fs::create_directories(tmp);
    Outcome r = runUntil({"volume", "--path", work + "/vol", "-q", "-o", "out.json"},
                         "[ -n \"$(ls -A " + testutil::ShellQuote(tmp) + ")\" ]", {sig}, {{"TMPDIR", tmp}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(mainError(r), std::string("process has been terminated with the following status: ") +
                                (std::string(sig) == "INT" ? "interrupt" : "terminated"));
    EXPECT_FALSE(fs::exists(work + "/out.json"));
  }
}

// What a killed run leaves, the next run removes; nobody else's files.
TEST_F(EndToEnd, LeftoversOfKilledRunsAreRemovedByTheNextRun) {
  const std::string tmp = dir + "/tmp";
  fs::create_directories(tmp);
  ASSERT_TRUE(testutil::WriteManyFilesTarGz(work + "/big.tar.gz", 120000, 512));
  Outcome killed = runUntil({"archive", "--path", "big.tar.gz", "-q", "-o", "out.json"},
                            "[ -n \"$(ls -A " + testutil::ShellQuote(tmp) + ")\" ]", {"KILL"}, {{"TMPDIR", tmp}});
  EXPECT_EQ(killed.status, 137);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("quillan-kestrix-", 0), 0u) << left[0];

  // A staging folder of a gone process, one of a live process (this test),
  // and files of other programs.
  const std::string workDir = home + "/.quillan-kestrix";
  fs::create_directories(workDir + "/artifact-cache17/etc");
  std::ofstream(workDir + "/artifact-cache17.pid") << "999999999\n";
  fs::create_directories(workDir + "/artifact-cache18");
  std::ofstream(workDir + "/artifact-cache18.pid") << ::getpid() << "\n";
  fs::create_directories(tmp + "/quillan-kestrix-" + std::to_string(::getpid()) + "-live.tar-abcdef");
  fs::create_directories(tmp + "/other-tool-999999999-x");
  std::ofstream(tmp + "/big.tar.gz-999999999") << "not ours";

  fs::create_directories(work + "/empty");
  ASSERT_EQ(run({"directory", "--path", work + "/empty", "-q", "-o", "out.json"}, {{"TMPDIR", tmp}}).status, 0);
  EXPECT_FALSE(fs::exists(tmp + "/" + left[0]));
  EXPECT_FALSE(fs::exists(workDir + "/artifact-cache17"));
  EXPECT_FALSE(fs::exists(workDir + "/artifact-cache17.pid"));
  EXPECT_TRUE(fs::exists(workDir + "/artifact-cache18"));
  EXPECT_TRUE(fs::exists(tmp + "/quillan-kestrix-" + std::to_string(::getpid()) + "-live.tar-abcdef"));
  EXPECT_TRUE(fs::exists(tmp + "/other-tool-999999999-x"));
  EXPECT_TRUE(fs::exists(tmp + "/big.tar.gz-999999999"));
}

// A copy of the program that another user can run: the build tree may lie
// in a folder closed to others (a clone in root's home, a mktemp folder),
// where running the program as nobody would fail before it starts.
std::string programForEveryone(const std::string& dir) {
  const std::string bin = dir + "/bin";
  fs::create_directories(bin);
  fs::permissions(bin, static_cast<fs::perms>(0755));
  const std::string copy = bin + "/quillan-kestrix";
  fs::copy_file(kProgram, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, static_cast<fs::perms>(0755));
  return copy;
}

TEST_F(EndToEnd, AnUnreadableTargetFailsAndUnreadableEntriesAreCounted) {
  // Root reads everything: the run goes as nobody, in a tree nobody may enter.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  fs::permissions(dir, fs::perms::all);
  fs::permissions(work, fs::perms::all);
  fs::permissions(work + "/tree", fs::perms::all);
  fs::create_directories(work + "/tree/locked/deeper");
  fs::create_directories(work + "/shut");
  fs::permissions(work + "/tree/locked", fs::perms::none);
  fs::permissions(work + "/shut", fs::perms::none);
  fs::create_directories(dir + "/nobody");
  fs::permissions(dir + "/nobody", fs::perms::all);
  const std::string program = programForEveryone(dir);
  auto asNobody = [&](const std::string& path) {
    std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" + testutil::ShellQuote(dir + "/nobody") +
                      " NO_COLOR=1 " +
                      testutil::ShellQuote(program) + " directory --path " + testutil::ShellQuote(path) +
                      " -o /dev/null 2>&1";
    return testutil::RunProcess({"/bin/sh", "-c", cmd}, "/", nullptr);
  };
  if (testutil::RunProcess({"/bin/sh", "-c", "command -v setpriv"}, "/", nullptr).status != 0)
    GTEST_SKIP() << "setpriv is not installed";
  Outcome shut = asNobody(work + "/shut");
  EXPECT_EQ(shut.status, 1) << shut.out;
  EXPECT_NE(shut.out.find("failed to traverse directory: open " + work + "/shut: permission denied"), std::string::npos)
      << shut.out;
  Outcome tree = asNobody(work + "/tree");
  EXPECT_EQ(tree.status, 0) << tree.out;
  EXPECT_NE(tree.out.find("skipped 1 unreadable entries during the walk"), std::string::npos) << tree.out;
}

TEST_F(EndToEnd, ListExamples) {
  for (const Args& args : {Args{"list-examples"}, Args{"list-examples", "-q", "-d", "3"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, exampleText() + "\n");
  }
}

TEST_F(EndToEnd, ListScannersTable) {
  Outcome r = run({"list-scanners", "--scanners", "dpkg"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto ls = testutil::Lines(r.out);
  ASSERT_GE(ls.size(), 4u);
  EXPECT_NE(ls[1].find("SCANNER NAME"), std::string::npos);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    EXPECT_LE(ls[i].size(), 120u) << ls[i];
    // A row starts after a border and has a name in its first cell.
    if (i > 2 && ls[i - 1][0] == '+' && ls[i][0] == '|') names.push_back(ls[i].substr(2, ls[i].find(' ', 2) - 2));
  }
  EXPECT_GT(names.size(), 1u) << "--scanners does not narrow the listing";
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  auto bin = std::find(names.begin(), names.end(), "binaries");
  if (bin != names.end()) {
    auto row = std::find_if(ls.begin(), ls.end(), [](auto& l) { return l.rfind("| binaries ", 0) == 0; });
    ASSERT_NE(row, ls.end());
    EXPECT_NE(row->find("| binary "), std::string::npos);
    EXPECT_NE((row + 1)->find("| pkg-scanner "), std::string::npos);
  }

  Outcome none = run({"list-scanners", "--disable-native-scanners"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out.find("| native "), std::string::npos);
}

TEST_F(EndToEnd, PluginCommandFailures) {
  Outcome test = run({"plugin", "test", "--path", "plugins"});
  EXPECT_EQ(test.status, 1);
  EXPECT_NE(test.err.find("FAIL: no *_test.lua files found under "), std::string::npos) << test.err;

  Outcome bad = run({"plugin", "new", "--platform", "bogus"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(mainError(bad), "invalid platform \"bogus\". Valid options: cross-platform, linux, windows, macos");

  // Without --path the project directory is asked for; standard input ends at once.
  Outcome gen = run({"plugin", "new", "--name", "demo", "--category", "os"});
  EXPECT_EQ(gen.status, 1);
  EXPECT_EQ(mainError(gen), "unexpected end of input");

  Outcome name = run({"plugin", "new", "--name", "my.tool", "--path", work + "/p"});
  EXPECT_EQ(name.status, 1);
  EXPECT_EQ(name.err, "Error: plugin name \"my.tool\" contains invalid character \".\"; use only letters, digits, "
                      "hyphens, and underscores\n");
}

TEST_F(EndToEnd, SecretsAreMaskedInTheLoggedArguments) {
  Outcome stray = run({"directory", "--path", work + "/tree", "QUILLAN_KESTRIX_PASSWORD=topsecret"});
  EXPECT_EQ(stray.status, 1);
  EXPECT_EQ(mainError(stray), "unknown argument \"QUILLAN_KESTRIX_PASSWORD=********\"");

  Outcome logged = run({"directory", "--path", work + "/tree", "-o", "out.json", "--skip-files",
                    "QUILLAN_KESTRIX_PASSWORD=topsecret"});
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_NE(logged.out.find("--skip-files QUILLAN_KESTRIX_PASSWORD=********]"), std::string::npos) << logged.out;
  EXPECT_EQ(logged.out.find("topsecret"), std::string::npos);
  EXPECT_EQ(logged.err.find("topsecret"), std::string::npos);

  Outcome url = run({"directory", "--path", work + "/tree", "-o", "out.json", "--skip-files",
                     "https://bob:SECRET@host/x:1"});
  EXPECT_EQ(url.status, 0) << url.err;
  EXPECT_NE(url.out.find("https://bob:xxxxx@host/x:1"), std::string::npos) << url.out;
  EXPECT_EQ(url.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(url.err.find("SECRET"), std::string::npos);
}

// The package URLs of the document at path.
std::set<std::string> documentPurls(const std::string& path) {
  std::set<std::string> out;
  auto doc = nlohmann::json::parse(testutil::Slurp(path), nullptr, false);
  if (doc.is_discarded()) return {"<no JSON document>"};
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    if (c.contains("purl")) out.insert(c.value("purl", ""));
  }
  return out;
}

// A regular file that is no archive is walked as a one-file root by both
// subcommands; what is not a regular file, or not there, is still refused.
TEST_F(EndToEnd, ASingleFileIsWalkedAsAOneFileRoot) {
  testutil::WriteFile(work + "/package-lock.json",
                      R"({"name":"app","version":"1.0.0","lockfileVersion":3,"packages":{"":{"name":"app","version":"1.0.0"},)"
                      R"("node_modules/left-pad":{"version":"1.3.0"}}})");
  ::symlink("package-lock.json", (work + "/lock-link.json").c_str());
  for (const char* cmd : {"directory", "archive"}) {
    for (const char* target : {"package-lock.json", "lock-link.json"}) {
      SCOPED_TRACE(std::string(cmd) + " " + target);
      Outcome r = run({cmd, "--path", target, "-q", "-o", "out.json"});
      ASSERT_EQ(r.status, 0) << r.err;
      expectValidDocument(work + "/out.json");
      EXPECT_TRUE(documentPurls(work + "/out.json").contains("pkg:npm/left-pad@1.3.0")) << testutil::Slurp(work + "/out.json");
    }
  }
  // A text file is one path with nothing in it: no error.
  std::ofstream(work + "/notes.txt") << "just text\n";
  Outcome text = run({"archive", "--path", "notes.txt", "-q", "-o", "out.json"});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::string fifo = work + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* cmd : {"directory", "archive"}) {
    Outcome r = run({cmd, "--path", fifo, "-q", "-o", "out2.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(fifo + " is a named pipe"), std::string::npos) << r.err;
  }
  Outcome vol = run({"volume", "--path", "package-lock.json", "-q", "-o", "out2.json"});
  EXPECT_EQ(vol.status, 1);
  EXPECT_NE(vol.err.find("is a regular file, not a directory"), std::string::npos) << vol.err;
  EXPECT_FALSE(fs::exists(work + "/out2.json"));
}

TEST_F(EndToEnd, ABinaryWithoutBuildInformationIsNamedInAWarning) {
  std::ofstream(work + "/empty") << "";
  for (const std::string& target : {std::string("/bin/sh"), work + "/empty"}) {
    if (::access(target.c_str(), R_OK) != 0) continue;
    Outcome r = run({"binary", "--path", target, "-o", "out.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("level=warning msg=\"no Go or Rust build information was found in " + target + "\""),
              std::string::npos)
        << r.err;
  }
}

// A run waiting on its output (a named pipe nobody reads, a pipe whose reader
// stopped reading) still ends at once on SIGINT or SIGTERM, and at its time
// limit: no lock is held across the wait that the stop needs.
TEST_F(EndToEnd, AStopAlwaysEndsARunWaitingOnItsOutput) {
  const std::string fifo = work + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    Args extra;
    std::string sig, line;
  } cases[] = {
      {{}, "INT", "process has been terminated with the following status: interrupt"},
      {{}, "TERM", "process has been terminated with the following status: terminated"},
      {{"-t", "3"}, "INT", "process has been terminated with the following status: interrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig + (c.extra.empty() ? "" : " " + c.extra[0]));
    Args args{"directory", "--path", "tree", "-o", "fifo"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::string took = dir + "/took";
    // The program waits for a reader before it scans; the signal comes once
    // it says so (or, under -q, once it holds the pipe's name open).
    const std::string ready = "grep -q 'waiting for a reader' " + testutil::ShellQuote(dir + "/out.txt");
    Outcome r = runUntil(args, ready + " && date +%s%N > " + testutil::ShellQuote(took), {c.sig});
    long long sent = std::atoll(testutil::Slurp(took).c_str());
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto lines = testutil::Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.line), std::string::npos) << r.err;
    // Within a second on an idle machine; the bound is for a loaded one.
    EXPECT_LT((now - sent) / 1000000, 20000) << "ms after the signal";
  }
  // The time limit ends the wait too.
  Outcome late = run({"directory", "--path", "tree", "-o", "fifo", "-t", "2", "-q"});
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(mainError(late), "[TimeLimitExceeded]: time limit exceeded while writing the SBOM to fifo");
}

TEST_F(EndToEnd, AStopEndsARunWhoseOutputReaderStoppedReading) {
  if (!testutil::HaveTool("python3")) GTEST_SKIP() << "needs python3 (scripts/install-deps.sh)";
  // A document far larger than a pipe holds.
  std::string lock = R"({"name":"app","version":"1.0.0","lockfileVersion":3,"packages":{"":{"name":"app","version":"1.0.0"})";
  for (int i = 0; i < 3000; ++i) lock += Sprintf(R"(,"node_modules/p%d":{"version":"1.0.%d"})", i, i);
  lock += "}}";
  testutil::WriteFile(work + "/tree/package-lock.json", lock);
  // Until the pipe on standard input holds a pipe's worth (the writer then
  // waits), at most 120 s.
  const std::string pipeFull =
      "python3 -c 'import array, fcntl, termios, time\n"
      "b = array.array(\"i\", [0])\n"
      "for _ in range(12000):\n"
      "    fcntl.ioctl(0, termios.FIONREAD, b)\n"
      "    if b[0] >= 61440: break\n"
      "    time.sleep(0.01)\n'";
  for (const std::string& out : {std::string(), std::string("/dev/stdout")}) {
    for (const char* sig : {"INT", "TERM"}) {
      SCOPED_TRACE((out.empty() ? "no -o " : "-o " + out + " ") + sig);
      std::string prog = "env -i";
      for (const auto& kv : environment()) prog += " " + testutil::ShellQuote(kv);
      prog += " " + testutil::ShellQuote(kProgram) + " directory --path tree" + (out.empty() ? "" : " -o " + out);
      auto f = [&](const char* name) { return testutil::ShellQuote(dir + "/" + name); };
      // The reader takes the first line and then stops reading; the signal
      // comes once the pipe is full; the reader ends when the program has.
      std::string cmd = "cd " + testutil::ShellQuote(work) + " && rm -f " + f("status") + " && { " + prog + " 2>" +
                        f("err.txt") + " & echo $! > " + f("pid") + "; wait $!; echo $? > " + f("status") +
                        "; date +%s%N > " + f("ended") + "; } | { read -r l; " + pipeFull + "; date +%s%N > " +
                        f("sent") + "; kill -" + sig + " $(cat " + f("pid") +
                        "); n=0; while kill -0 $(cat " + f("pid") +
                        ") 2>/dev/null && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done; }";
      testutil::RunShell(cmd);
      std::string text = testutil::Slurp(dir + "/err.txt");
      EXPECT_EQ(testutil::Slurp(dir + "/status"), "1\n") << text;
      auto lines = testutil::Lines(text);
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("process has been terminated with the following status: "), std::string::npos) << text;
      long long sent = std::atoll(testutil::Slurp(dir + "/sent").c_str()), ended = std::atoll(testutil::Slurp(dir + "/ended").c_str());
      // Within a second on an idle machine; the bound is for a loaded one.
      EXPECT_LT((ended - sent) / 1000000, 20000) << "ms after the signal";
    }
  }
}

// -o naming standard output: the document alone goes there, the log to
// standard error.
TEST_F(EndToEnd, OutputToStandardOutputKeepsTheLogOnStandardError) {
  for (const char* out : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(out);
    Outcome r = run({"directory", "--path", "tree", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string doc = dir + "/doc.json";
    testutil::WriteFile(doc, r.out);
    expectValidDocument(doc);
    EXPECT_NE(r.err.find("msg=\"Elapsed time: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("level=info"), std::string::npos) << r.out;
  }
}

// -o through a link whose target is not there yet: the target gets the
// whole document or nothing, and the link stays a link.
TEST_F(EndToEnd, AnOutputLinkToAFileNotThereYetGetsAWholeDocumentOrNothing) {
  fs::create_directories(work + "/docs");
  ::symlink("docs/new.json", (work + "/link.json").c_str());
  ::symlink("link.json", (work + "/chain.json").c_str());
  Outcome failed = run({"directory", "--path", "missing", "-q", "-o", "chain.json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(fs::exists(work + "/docs/new.json"));
  EXPECT_TRUE(fs::is_empty(work + "/docs"));
  Outcome ok = run({"directory", "--path", "tree", "-q", "-o", "chain.json"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  expectValidDocument(work + "/docs/new.json");
  EXPECT_TRUE(fs::is_symlink(work + "/link.json"));
  EXPECT_TRUE(fs::is_symlink(work + "/chain.json"));
  struct stat st {};
  ASSERT_EQ(::stat((work + "/docs/new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A temporary file a killed run left beside the output goes once its process
// is gone; a live process's stays.
TEST_F(EndToEnd, AKilledRunsTemporaryOutputFileIsRemovedByTheNextRun) {
  const std::string gone = work + "/.out.json.quillan-kestrix-999999999-Ab12Cd",
                    live = work + "/.out.json.quillan-kestrix-" + std::to_string(::getpid()) + "-Ef34Gh",
                    other = work + "/.out.json.other-tool-999999999-x";
  for (const auto& p : {gone, live, other}) std::ofstream(p) << "{\"half\":";
  ASSERT_EQ(run({"directory", "--path", "tree", "-q", "-o", "out.json"}).status, 0);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
  expectValidDocument(work + "/out.json");
}

// The output file inside the tree that is scanned: a Warn line says the
// document replaces it.
TEST_F(EndToEnd, AnOutputInsideTheScannedTreeIsNamedInAWarning) {
  ASSERT_EQ(run({"directory", "--path", "tree", "-q", "-o", "tree/sub/out.json"}).status, 0);
  Outcome again = run({"directory", "--path", work + "/tree", "-o", "tree/sub/out.json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("level=warning msg=\"the output file tree/sub/out.json lies inside the scan target " + work +
                           "/tree: the scan reads it as it is now, and the new document then replaces it\""),
            std::string::npos)
      << again.err;
  Outcome outside = run({"directory", "--path", "tree/sub", "-o", "out.json"});
  ASSERT_EQ(outside.status, 0) << outside.err;
  EXPECT_EQ(outside.err.find("lies inside the scan target"), std::string::npos) << outside.err;
}

// A user who may write the output file but not its folder: the file is
// written over once the document is whole; a new file there fails naming
// the folder.
TEST_F(EndToEnd, AnOutputFileInAFolderThatTakesNoNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (!testutil::HaveTool("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  fs::permissions(dir, fs::perms::all);
  fs::permissions(work, fs::perms::all);
  fs::create_directories(work + "/shut");
  fs::permissions(work + "/shut", static_cast<fs::perms>(0755));
  std::ofstream(work + "/shut/out.json") << "old";
  ASSERT_EQ(::chown((work + "/shut/out.json").c_str(), 65534, 65534), 0);
  fs::create_directories(dir + "/nobody");
  fs::permissions(dir + "/nobody", fs::perms::all);
  const std::string program = programForEveryone(dir);
  auto asNobody = [&](const std::string& out) {
    std::string cmd = "cd " + testutil::ShellQuote(work) + " && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" +
                      testutil::ShellQuote(dir + "/nobody") + " NO_COLOR=1 " + testutil::ShellQuote(program) +
                      " directory --path tree -q -o " + testutil::ShellQuote(out);
    return testutil::RunShell(cmd);
  };
  Outcome r = asNobody("shut/out.json");
  EXPECT_EQ(r.status, 0) << r.err;
  expectValidDocument(work + "/shut/out.json");
  EXPECT_TRUE(testutil::Lines(testutil::RunShell("ls -A " + testutil::ShellQuote(work + "/shut")).out) ==
              std::vector<std::string>{"out.json"});
  Outcome fresh = asNobody("shut/new.json");
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(mainError(fresh), "open shut/new.json: create a file in shut: permission denied");
}

// No password of an image reference or an endpoint URL, in any form, reaches
// a line at the default level or with -v.
TEST_F(EndToEnd, NoPasswordReachesAnyLine) {
  const std::map<std::string, std::string> env{{"ZEL_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                                               {"ZEL_SECRET_ACCESS_KEY", "not-a-real-key"},
                                               {"ZEL_REGION", "us-east-1"},
                                               {"QUILLAN_KESTRIX_PASSWORD", "EnvS3cr3t"}};
  std::vector<Args> runs;
  for (const char* ref : {"alice:S3cr3t@127.0.0.1:9/x:1", "//alice:S3cr3t@127.0.0.1:9/x:1",
                          "https://alice:S3cr3t@127.0.0.1:9/x:1", "oci://alice:S3cr3t@127.0.0.1:9/x:1"}) {
    runs.push_back({"container", "-i", ref});
  }
  // A component to scan, so that the endpoint is asked (and refuses).
  testutil::WriteFile(work + "/tree/package-lock.json",
                      R"({"name":"app","version":"1.0.0","lockfileVersion":3,"packages":{"":{"name":"app","version":"1.0.0"},)"
                      R"("node_modules/left-pad":{"version":"1.3.0"}}})");
  runs.push_back({"directory", "--path", "tree", "--scan-sbom", "--scan-sbom-output-format", "cyclonedx",
                  "--scan-sbom-service", "svc", "--scan-sbom-endpoint", "https://bob:S3cr3t@127.0.0.1:9/scan"});
  for (const auto& base : runs) {
    for (bool verbose : {false, true}) {
      Args args = base;
      args.insert(args.end(), {"-o", "out.json"});
      if (verbose) args.push_back("-v");
      SCOPED_TRACE(base[0] + " " + base[2] + (verbose ? " -v" : ""));
      Outcome r = run(args, env);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out.find("S3cr3t"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("S3cr3t"), std::string::npos) << r.err;
      EXPECT_NE((r.out + r.err).find(":xxxxx@127.0.0.1:9"), std::string::npos) << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace kestrix::cli

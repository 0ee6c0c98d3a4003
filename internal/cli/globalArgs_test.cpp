// The copy of the options into the client, the subcommand actions and the
// output step, run in-process on the parsed line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/cli/cli.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"
#include "internal/termination/termination.h"
#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using testutil::ScopedEnv;

// Runs whole command lines against the process-wide options and client, so the tests check what a
// parsed line leaves in the client. One test may call run several times, which relies on each call
// starting again from default values.
class SetGlobalArgs : public ::testing::Test {
 protected:
  // Drops the logger that a run may have installed, so it does not reach the next test.
  void TearDown() override { logger::SetLogger(nullptr); }

  // Steps 3 to 5 of a run: parse, then fill the client and run the action.
  Error run(const Args& rest) {
    // A new parser for each call, with the options registered again, lets a table of cases run one
    // after another.
    Parser p("quillan-kestrix", kDescription);
    initCLI(p);
    // The parser expects the program name first, as in argv.
    Args args = {"quillan-kestrix"};
    args.insert(args.end(), rest.begin(), rest.end());
    // A line that does not parse returns here, and the client is not filled from it.
    RETURN_IF_ERROR(p.Parse(args));
    // -q keeps the installed logger silent.
    return processArgs();
  }
  sbomclient::SBOMClient& client() { return *kestrixClient(); }

  // A null value keeps the variable out of the environment. As members, both guards are in place
  // before the test body starts, so credentials set in the developer's shell cannot change the
  // outcome.
  ScopedEnv user_{"QUILLAN_KESTRIX_USERNAME", nullptr};
  ScopedEnv pass_{"QUILLAN_KESTRIX_PASSWORD", nullptr};
};

TEST_F(SetGlobalArgs, NothingGiven) {
  // An Error tests true when it holds a failure, so ASSERT_FALSE means the run succeeded.
  ASSERT_FALSE(run({"directory", "--path", ".", "-q"}));
  EXPECT_TRUE(client().GetSelectedAnalyzers().empty());
  EXPECT_TRUE(client().GetSkippedAnalyzers().empty());
  EXPECT_TRUE(client().GetAdditionalAnalyzers().empty());
  EXPECT_TRUE(client().GetSkippedFiles().empty());
  EXPECT_EQ(client().GetDirWalkDepth(), 0);
  EXPECT_EQ(client().GetTimeoutInSeconds(), config::kTimeoutUnset);
  EXPECT_FALSE(client().AreDebugPropsEnabled());
  // This number comes from the option's own default and is copied on every run, unlike the file
  // size limit, whose 0 is never copied.
  EXPECT_EQ(client().GetMaxReadFileSize(), 4294967296LL);
  EXPECT_EQ(client().GetMaxFileSize(), 0);
  EXPECT_EQ(client().GetSBOMOutputPath(), "");
  EXPECT_EQ(client().GetQuillanScanFormat(), "CYCLONE_DX_1_5");
  EXPECT_EQ(client().GetResourceType(), sbomclient::kDirectory);
  EXPECT_EQ(client().GetPathToInputArtifact(), ".");
  EXPECT_TRUE(client().ShouldMuteSTDOUT());
}

// Each case adds its options to the same quiet directory scan and looks at the client afterwards.
// The cases fix the edge values: timeouts of 0 and below, a depth of -1, a trailing comma and a
// blank after a comma.
TEST_F(SetGlobalArgs, ValueRules) {
  struct Case {
    Args extra;
    std::function<void(sbomclient::SBOMClient&)> check;
  };
  const Case cases[] = {
      {{"--timeout", "0"}, [](auto& c) { EXPECT_EQ(c.GetTimeoutInSeconds(), config::kTimeoutUnset); }},
      {{"-t", "-5"}, [](auto& c) { EXPECT_EQ(c.GetTimeoutInSeconds(), config::kTimeoutUnset); }},
      {{"--timeout", "30"}, [](auto& c) { EXPECT_EQ(c.GetTimeoutInSeconds(), 30); }},
      {{"--depth", "-1"}, [](auto& c) { EXPECT_EQ(c.GetDirWalkDepth(), 0); }},
      {{"-d", "3"}, [](auto& c) { EXPECT_EQ(c.GetDirWalkDepth(), 3); }},
      {{"--scanners", "dpkg,rhel-rpm"}, [](auto& c) { EXPECT_EQ(c.GetSelectedAnalyzers(), (Args{"dpkg", "rhel-rpm"})); }},
      {{"--scanners", "dpkg,"}, [](auto& c) { EXPECT_EQ(c.GetSelectedAnalyzers(), (Args{"dpkg", ""})); }},
      {{"--skip-scanners", "dpkg, rhel-rpm"},
       [](auto& c) { EXPECT_EQ(c.GetSkippedAnalyzers(), (Args{"dpkg", " rhel-rpm"})); }},
      {{"--skip-files", "a,b", "--additional-scanners", "x"},
       [](auto& c) {
         EXPECT_EQ(c.GetSkippedFiles(), (Args{"a", "b"}));
         EXPECT_EQ(c.GetAdditionalAnalyzers(), (Args{"x"}));
       }},
      {{"--additional-scanners", "x", "--collect-ml-models"},
       [](auto& c) { EXPECT_EQ(c.GetAdditionalAnalyzers(), (Args{"x", "machine-learning"})); }},
      {{"--scan-sbom-output-format", "CycloneDX"}, [](auto& c) { EXPECT_EQ(c.GetQuillanScanFormat(), "CYCLONE_DX_1_5"); }},
      {{"--scan-sbom-output-format", "QUILLAN"}, [](auto& c) { EXPECT_EQ(c.GetQuillanScanFormat(), "QUILLAN"); }},
      {{"--scan-sbom-output-format", "JsOn", "--scan-sbom-endpoint", "http://x", "--scan-sbom-service", "svc"},
       [](auto& c) {
         // Mixed case shows that a custom format is not changed. The same word without an endpoint
         // is refused, as the Refusals test checks.
         EXPECT_EQ(c.GetQuillanScanFormat(), "JsOn");
         EXPECT_EQ(c.GetScanSBOMEndpoint(), "http://x");
         EXPECT_EQ(c.GetScanSBOMService(), "svc");
       }},
      {{"--max-read-file-size", "0"}, [](auto& c) { EXPECT_EQ(c.GetMaxReadFileSize(), 0); }},
      {{"--max-file-size", "1000"},
       [](auto& c) {
         // One option sets two limits, the general one and the one for containers.
         EXPECT_EQ(c.GetMaxFileSize(), 1000);
         EXPECT_EQ(c.GetMaxFileSizeContainer(), 1000);
       }},
      {{"--enable-debug-props", "--scan-sbom", "--zel-duv-role-qrn", "qrn:role", "-o", "out.json"},
       [](auto& c) {
         EXPECT_TRUE(c.AreDebugPropsEnabled());
         EXPECT_TRUE(c.IsQuillanScanEnabled());
         EXPECT_EQ(c.GetDUVRoleQRN(), "qrn:role");
         EXPECT_EQ(c.GetSBOMOutputPath(), "out.json");
       }},
      {{"--disable-progress-bar", "--skip-cloud-metadata", "--disable-default-file-exclusions", "--debug-file-paths"},
       [](auto& c) {
         EXPECT_TRUE(c.IsProgressBarDisabled());
         EXPECT_TRUE(c.IsCloudMetadataSkipped());
         EXPECT_TRUE(c.AreDefaultFileExclusionsDisabled());
         EXPECT_TRUE(c.AreDebugFilePathsEnabled());
         // Reads the shared options, because verbose is switched on there and not in the client.
         EXPECT_TRUE(globalArgs().verbose) << "--debug-file-paths also switches Debug output on";
       }},
  };
  for (const auto& tc : cases) {
    // The options joined with blanks name the case in a failure, since the table has no name
    // field.
    std::string name;
    for (const auto& a : tc.extra) name += a + " ";
    SCOPED_TRACE(name);
    Args args = {"directory", "--path", ".", "-q"};
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    Error err = run(args);
    // Stops the whole test, because the getters would show a half-filled client after a failed
    // run.
    ASSERT_FALSE(err) << err.Message();
    tc.check(client());
  }
}

// These lines parse well and are refused only while the client is filled or the action runs.
// Messages with the [InvalidClientConfig] prefix come back unchanged from the client's setters;
// the two about the scan format are built in setGlobalArgs.
TEST_F(SetGlobalArgs, Refusals) {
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
      {{"directory", "--path", ".", "--max-file-size", "-1"},
       "[InvalidClientConfig]: max file size must be 0 (no limit) or a positive value"},
      {{"directory", "--path", ".", "--max-read-file-size", "-1"},
       "[InvalidClientConfig]: max read file size must be 0 (no limit) or a positive value"},
      {{"container", "-i", "x", "--image-max-pull-size", "-1"},
       "[InvalidClientConfig]: image max pull size must be 0 (no limit) or a positive value"},
      {{"container", "-i", "x", "--layer-max-pull-size", "-1"},
       "[InvalidClientConfig]: layer max pull size must be 0 (no limit) or a positive value"},
      {{"binary", "--path", ""}, "path to compiled Go or Rust binary not provided; specify using the '--path' argument"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.error);
    // The full text is compared, so changing a message means changing this table.
    EXPECT_EQ(run(tc.args).Message(), tc.error);
  }
}

TEST_F(SetGlobalArgs, ZELProfileAndRegionReachTheEnvironment) {
  // Set up before the run, because the setters write to the environment of the test process
  // itself. Any values from outside are cleared first, so what is read below can only come from
  // the options.
  ScopedEnv p("ZEL_PROFILE", nullptr);
  ScopedEnv r("ZEL_REGION", nullptr);
  ASSERT_FALSE(run({"directory", "--path", ".", "-q", "--zel-profile", "dev", "--zel-region", "eu-1"}));
  EXPECT_STREQ(std::getenv("ZEL_PROFILE"), "dev");
  EXPECT_STREQ(std::getenv("ZEL_REGION"), "eu-1");
}

// Checks the container action on top of the global options: a size limit of its own, the
// lower-case platform and the two pull limits.
TEST_F(SetGlobalArgs, ContainerAction) {
  ASSERT_FALSE(run({"container", "-i", "alpine", "-q", "--layers", "--platform", "ARM64", "--image-max-pull-size",
                   "10", "--layer-max-pull-size", "5"}));
  EXPECT_EQ(client().GetResourceType(), sbomclient::kContainerImage);
  EXPECT_EQ(client().GetPathToInputArtifact(), "alpine");
  // 200 * 1024 * 1024 bytes, which applies because no --max-file-size was given and setGlobalArgs
  // therefore left the limit alone.
  EXPECT_EQ(client().GetMaxFileSize(), 209715200);
  EXPECT_EQ(client().GetMaxFileSizeContainer(), 209715200);
  EXPECT_TRUE(client().ShouldInventoryLayers());
  EXPECT_EQ(client().GetContainerCPUArch(), "arm64");
  EXPECT_EQ(client().GetImageMaxPullSize(), 10);
  EXPECT_EQ(client().GetLayerMaxPullSize(), 5);

  // A size given by the user wins over the container limit.
  ASSERT_FALSE(run({"container", "-i", "alpine", "-q", "--max-file-size", "1000"}));
  EXPECT_EQ(client().GetMaxFileSize(), 1000);
}

TEST_F(SetGlobalArgs, UserWithPasswordInEnvironmentIsNotAsked) {
  // Has to be in place before run, and covers the fixture's guard that keeps the same variable
  // unset. Without a password the action would have to ask for one, which a test cannot answer.
  ScopedEnv pass("QUILLAN_KESTRIX_PASSWORD", "secret");
  ASSERT_FALSE(run({"container", "-i", "alpine", "-q", "-u", "bob"}));
  EXPECT_EQ(client().GetContainerRegistryUsername(), "bob");
  EXPECT_EQ(client().GetContainerRegistryPassword(), "secret");
}

// A password is asked for only when a user name is known and no password is. The steps go through
// no user, a user without a password, and both, first from the environment and then from the
// client.
TEST_F(SetGlobalArgs, ShouldSetPassword) {
  ASSERT_FALSE(run({"container", "-i", "alpine", "-q"}));
  EXPECT_FALSE(shouldSetPassword(client())) << "no user name at all";
  {
    // The inner block limits both variables, so they are gone again before the client's own values
    // are tested.
    ScopedEnv user("QUILLAN_KESTRIX_USERNAME", "envuser");
    EXPECT_TRUE(shouldSetPassword(client()));
    ScopedEnv pass("QUILLAN_KESTRIX_PASSWORD", "pw");
    EXPECT_FALSE(shouldSetPassword(client()));
  }
  // With the environment empty again, only the values stored in the client can give this answer.
  client().SetContainerRegistryUsername("bob");
  client().SetContainerRegistryPassword("pw");
  EXPECT_FALSE(shouldSetPassword(client()));
}

TEST_F(SetGlobalArgs, OtherScanActions) {
  ASSERT_FALSE(run({"localhost", "-q", "--path", "/a", "--path", "/b", "--krv"}));
  EXPECT_EQ(client().GetResourceType(), sbomclient::kLocalhost);
  // A repeated option collects its values in the order given.
  EXPECT_EQ(client().GetMultiScanPaths(), (Args{"/a", "/b"}));
  EXPECT_TRUE(client().GetKRVOption());

  // The second run must show nothing of the first: neither the two paths nor the --krv switch may
  // survive in the shared options.
  ASSERT_FALSE(run({"localhost", "-q"}));
  EXPECT_TRUE(client().GetMultiScanPaths().empty());
  EXPECT_FALSE(client().GetKRVOption());

  ASSERT_FALSE(run({"volume", "-q", "--path", "/mnt", "--exclude-suffix", ".log", "--exclude-suffix", ".tmp"}));
  EXPECT_EQ(client().GetResourceType(), sbomclient::kVolume);
  EXPECT_EQ(client().GetPathToInputArtifact(), "/mnt");
  EXPECT_EQ(client().GetExcludeSuffixList(), (Args{".log", ".tmp"}));

  ASSERT_FALSE(run({"archive", "-q", "--path", "a.zip"}));
  EXPECT_EQ(client().GetResourceType(), sbomclient::kArchive);
  EXPECT_EQ(client().GetPathToInputArtifact(), "a.zip");

  // The archive action accepts an empty path, while the binary action refuses one with its own
  // message.
  ASSERT_FALSE(run({"archive", "-q", "--path", ""}));
  EXPECT_EQ(client().GetPathToInputArtifact(), "") << "an empty path is left to the artifact";

  ASSERT_FALSE(run({"binary", "-q", "--path", "/bin/app"}));
  EXPECT_EQ(client().GetResourceType(), sbomclient::kBinary);
  EXPECT_EQ(client().GetPathToInputArtifact(), "/bin/app");
}

// Gives each test an empty folder and a client filled by a quiet run. Tests of writeSBOM choose
// the target through the client; the others hand a path straight to SBOMWriter.
class WriteSBOM : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testutil::MakeTempDir("writesbom-");
    // A fatal failure in SetUp keeps the test body from running. With an empty dir, a path like
    // dir + "/sbom.json" would point at the root folder.
    ASSERT_FALSE(dir.empty());
    Parser p("quillan-kestrix", kDescription);
    initCLI(p);
    // No -o is given, so the output path stays empty until a test sets one.
    ASSERT_FALSE(p.Parse({"quillan-kestrix", "directory", "--path", ".", "-q"}));
    ASSERT_FALSE(processArgs());
  }
  void TearDown() override {
    testutil::RemoveTree(dir);
    logger::SetLogger(nullptr);
  }
  std::string dir;
};

TEST_F(WriteSBOM, FileGetsTheExactBytesWithMode0600) {
  std::string path = dir + "/sbom.json";
  kestrixClient()->SetSBOMOutputPath(path);
  ASSERT_FALSE(writeSBOM("{\"a\":1}\n"));
  EXPECT_EQ(testutil::Slurp(path), "{\"a\":1}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WriteSBOM, ExistingFileIsTruncatedAndKeepsItsMode) {
  std::string path = dir + "/old.json";
  // The unnamed stream is closed at the end of the statement, so the old text is on disk before
  // the next step.
  std::ofstream(path) << "a much longer previous document";
  ::chmod(path.c_str(), 0640);
  kestrixClient()->SetSBOMOutputPath(path);
  ASSERT_FALSE(writeSBOM("new"));
  EXPECT_EQ(testutil::Slurp(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0640 differs from the 0600 a new file gets, so this shows that the old permissions were kept.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// An old document is written over, not emptied first: whatever its length,
// the file ends as exactly the new one.
TEST_F(WriteSBOM, PiecesOverAnOldFileLeaveExactlyTheNewDocument) {
  // The new document has 23 bytes. The old ones have 100000, 2 and 0, so leftovers of a longer
  // file would show, and so would trouble with a shorter or empty one.
  for (const std::string& old : {std::string(100000, 'o'), std::string("{}"), std::string()}) {
    std::string path = dir + "/over.json";
    std::ofstream(path) << old;
    SBOMWriter out(path);
    // Open was not called, so the writer has to open its target by itself when the first piece
    // comes, even an empty one.
    ASSERT_FALSE(out.Write(""));
    ASSERT_FALSE(out.Write("{\"components\":"));
    ASSERT_FALSE(out.Write("[1,2,3]}\n"));
    ASSERT_FALSE(out.Finish(true));
    EXPECT_EQ(testutil::Slurp(path), "{\"components\":[1,2,3]}\n") << old.size();
  }
}

TEST_F(WriteSBOM, UnwritablePathFails) {
  kestrixClient()->SetSBOMOutputPath(dir + "/missing/sbom.json");
  // The message names the path the user gave, not that of any temporary file.
  EXPECT_EQ(writeSBOM("x").Message(), "open " + dir + "/missing/sbom.json: no such file or directory");
}

// The names in the test's folder: a temporary file left beside the output
// would show here.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to compare them with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(WriteSBOM, TheDocumentAppearsWholeWhenFinished) {
  for (bool existed : {false, true}) {
    std::string path = dir + "/sbom.json";
    // Clears the result of the previous pass; remove does not fail when the file is absent.
    std::filesystem::remove(path);
    if (existed) std::ofstream(path) << "old document";
    SBOMWriter out(path);
    ASSERT_FALSE(out.Open());
    // The core's empty piece, when encoding starts.
    ASSERT_FALSE(out.Write(""));
    ASSERT_FALSE(out.Write("{\"a\":"));
    // Before Finish the target is untouched: a new file does not exist yet, and an old one still
    // has its full text.
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed) {
      EXPECT_EQ(testutil::Slurp(path), "old document") << "written beside it, not in place";
    }
    ASSERT_FALSE(out.Write("1}\n"));
    ASSERT_FALSE(out.Finish(true));
    EXPECT_EQ(testutil::Slurp(path), "{\"a\":1}\n");
    // The exact listing proves that the temporary file is gone once Finish returns.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"sbom.json"});
  }
}

TEST_F(WriteSBOM, OpenChecksTheFolderBeforeAnyPiece) {
  // Three ways to fail: the folder is missing, the folder is really a regular file, and the target
  // is itself a folder.
  for (const std::string& bad : {dir + "/missing/sbom.json", dir + "/file/sbom.json", dir}) {
    std::ofstream(dir + "/file") << "x";
    SBOMWriter out(bad);
    Error err = out.Open();
    ASSERT_TRUE(err) << bad;
    // Only the start is compared, because the reason after the path differs from case to case.
    EXPECT_THAT(err.Message(), ::testing::StartsWith("open " + bad + ": ")) << bad;
  }
}

TEST_F(WriteSBOM, ALinkIsWrittenThrough) {
  std::string real = dir + "/real.json";
  std::ofstream(real) << "old";
  // Renaming a finished file onto the link would replace the link and leave real.json with its old
  // text. The writer therefore has to work on the file the link leads to, and the two checks at
  // the end cover both sides.
  std::filesystem::create_symlink(real, dir + "/link.json");
  SBOMWriter out(dir + "/link.json");
  ASSERT_FALSE(out.Write("new"));
  ASSERT_FALSE(out.Finish(true));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.json"));
  EXPECT_EQ(testutil::Slurp(real), "new");
}

// A run that fails, or a signal that ends it, leaves an old document exactly
// as it was and no temporary file, before and after its first piece.
TEST_F(WriteSBOM, FailedOrStoppedRunLeavesTheOldDocument) {
  struct Case {
    const char* name;
    bool existed;
    bool wrote;
    bool stop;  // a signal ends the run, else the run fails
  };
  for (const Case& c : {Case{"failed before any piece, old file", true, false, false},
                        Case{"failed before any piece, no file", false, false, false},
                        Case{"failed after a piece, old file", true, true, false},
                        Case{"failed after a piece, new file", false, true, false},
                        Case{"stopped, old file", true, true, true},
                        Case{"stopped, new file", false, true, true}}) {
    std::string path = dir + "/out.json";
    std::filesystem::remove(path);
    if (c.existed) std::ofstream(path) << "old document";
    {
      // The inner block ends the writer's life before the folder is checked, so whatever its
      // destructor does is tested as well.
      SBOMWriter out(path);
      ASSERT_FALSE(out.Open()) << c.name;
      if (c.wrote) {
        ASSERT_FALSE(out.Write("{\"bomFormat\":")) << c.name;
      }
      if (c.stop) {
        // Runs the registered stop actions directly, as a signal would, but leaves the test
        // process alive to look at the folder.
        termination::RunAtStop();
        EXPECT_TRUE(out.Write("\"CycloneDX\"}")) << c.name << ": a write after the stop must fail";
        EXPECT_TRUE(out.Finish(true)) << c.name << ": nothing is finished after the stop";
      } else {
        // Finish(false) gives the document up. That is a successful step in itself, so no error
        // comes back.
        EXPECT_FALSE(out.Finish(false)) << c.name;
      }
    }
    EXPECT_EQ(std::filesystem::exists(path), c.existed) << c.name;
    if (c.existed) {
      EXPECT_EQ(testutil::Slurp(path), "old document") << c.name;
    }
    // Looks at the whole folder, as a leftover temporary file would not show in a check of
    // out.json alone.
    EXPECT_EQ(namesIn(dir), c.existed ? std::vector<std::string>{"out.json"} : std::vector<std::string>{})
        << c.name;
  }
}

TEST_F(WriteSBOM, AFinishedDocumentOutlivesALaterStop) {
  std::string path = dir + "/out.json";
  SBOMWriter out(path);
  ASSERT_FALSE(out.Write("{}"));
  ASSERT_FALSE(out.Finish(true));
  // The writer is still alive here, so this shows that Finish has released the document from the
  // clean-up at a stop.
  termination::RunAtStop();
  EXPECT_EQ(testutil::Slurp(path), "{}");
}

TEST_F(WriteSBOM, WriteErrorIsLoggedAndReturned) {
  // On Linux every write to this device fails with "no space left on device", which gives a real
  // write error without filling a disk.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  auto log = std::make_shared<testutil::LogCapture>();
  // Replaces the logger from SetUp, which is silent because of -q and would hide the message.
  logger::SetLogger(log);
  SBOMWriter out("/dev/full");
  Error err = out.Write("{}");
  EXPECT_EQ(err.Message(), "write /dev/full: no space left on device");
  // Giving up after a failed write reports no second error, and the list below confirms that the
  // failure was logged once.
  EXPECT_FALSE(out.Finish(false));
  logger::SetLogger(nullptr);
  EXPECT_EQ(log->Errors(), std::vector<std::string>{"write /dev/full: no space left on device"});
  // The clean-up must not delete a target that is a device and not a file of the writer's own.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(WriteSBOM, StandardOutputGetsOneMoreLineBreak) {
  // Capturing has to start before the write. SetUp left the output path empty, so writeSBOM goes
  // to standard output.
  testing::internal::CaptureStdout();
  ASSERT_FALSE(writeSBOM("{}\n"));
  // The document already ends in a line break and the terminal output adds another; a file gets
  // the exact bytes instead.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{}\n\n");
}

}  // namespace
}  // namespace kestrix::cli

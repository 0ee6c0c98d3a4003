/*
 * Checks the client from its setters through validation to whole runs, plus the error and factory
 * types around it. The settings tests write through a setter and read back through a getter or
 * snapshotConfig, which also shows what the record itself holds. The run tests point HOME, TMPDIR
 * and the ZEL variables at values of their own, because the code under test reads the process
 * environment. The logger is process-wide too, so the fixture installs a recorder before a test
 * and removes it afterwards, and tests can compare the captured lines.
 */
#include "internal/sbomclient/clientv1/clientv1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "internal/logger/logger.h"
#include "internal/testutil/archives.h"
#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"
#include "pkg/quillanscanclient/quillanscanclient.h"
#include "pkg/sbomclientFactory/sbomclientFactory.h"

namespace kestrix::sbomclient::clientv1 {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using RecordingLogger = testutil::LogCapture;

using testutil::HasMessage;
using testutil::IsOk;
using testutil::ScopedEnv;
using testutil::TempDir;

// GoogleTest builds a new fixture for each test, so c starts with untouched settings every time.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<RecordingLogger>();
    // Must come before the test body, since the warnings and errors that tests count go to
    // whichever logger is installed at that moment.
    logger::SetLogger(log);
  }
  // Also drops any logger a test body installed itself, such as the per-case recorders or a custom
  // logger.
  void TearDown() override { logger::SetLogger(nullptr); }

  Client c;
  std::shared_ptr<RecordingLogger> log;
};

// Gives the ErrorType of a KestrixError, or an empty string when err holds none, so a plain error
// fails a comparison instead of dereferencing null.
std::string errorType(const Error& err) {
  const auto* k = err.As<KestrixError>();
  return k ? k->ErrorType : "";
}

// A new client already has debug properties on but no schema, which is why ValidateConfig refuses
// it until defaults or setters have run. The read cap of 4294967296 is 4 * 1024^3, or 4 GiB.
TEST_F(ClientTest, NewClientAndSaneDefaults) {
  EXPECT_TRUE(c.AreDebugPropsEnabled());
  EXPECT_EQ(c.GetSBOMSchema(), 0);
  EXPECT_FALSE(c.IsTimeoutSet());
  c.SetSaneDefaults();
  EXPECT_EQ(c.GetSBOMSchema(), 1);
  EXPECT_EQ(c.GetSBOMFormat(), 1);
  EXPECT_EQ(c.GetQuillanScanFormat(), "CYCLONE_DX_1_5");
  EXPECT_EQ(c.GetMaxReadFileSize(), 4294967296LL);
  EXPECT_EQ(c.GetDirWalkDepth(), 0);
  EXPECT_TRUE(c.snapshotConfig().EnablePlugins);
  EXPECT_EQ(c.GetTimeoutInSeconds(), 0);
}

// Defaults must not overwrite a caller's choice: depth 5 and format "QUILLAN" survive. A depth of
// -1 is not kept as a choice and becomes 0.
TEST_F(ClientTest, SaneDefaultsKeepWhatIsSet) {
  c.SetDirWalkDepth(5);
  c.SetQuillanScanFormat("QUILLAN");
  c.SetSaneDefaults();
  EXPECT_EQ(c.GetDirWalkDepth(), 5);
  EXPECT_EQ(c.GetQuillanScanFormat(), "QUILLAN");

  Client other;
  other.SetDirWalkDepth(-1);
  ASSERT_FALSE(other.SetMaxReadFileSize(0));
  other.SetSaneDefaults();
  EXPECT_EQ(other.GetDirWalkDepth(), 0);
  // A cap of 0 set before the defaults becomes 4 GiB; set after, it stays.
  EXPECT_EQ(other.GetMaxReadFileSize(), 4294967296LL);
  // No defaults run after this call, so the 0 stands and means no limit.
  ASSERT_FALSE(other.SetMaxReadFileSize(0));
  EXPECT_EQ(other.GetMaxReadFileSize(), 0);
}

// Two calls with {"a"} and {"b", "c"} give a, b, c in call order. Multi-scan paths keep only the
// last call's list, so {"x"} then {"y"} leaves y.
TEST_F(ClientTest, ListSettersAppendButMultiScanPathsReplaces) {
  c.SetSkippedFiles({"a"});
  c.SetSkippedFiles({"b", "c"});
  EXPECT_EQ(c.GetSkippedFiles(), (Strings{"a", "b", "c"}));
  c.SetExcludeSuffixList({".x"});
  c.SetExcludeSuffixList({".y"});
  EXPECT_EQ(c.GetExcludeSuffixList(), (Strings{".x", ".y"}));
  c.SetSelectedAnalyzers({"dpkg"});
  c.SetSelectedAnalyzers({"os"});
  EXPECT_EQ(c.GetSelectedAnalyzers(), (Strings{"dpkg", "os"}));
  c.SetSkippedAnalyzers({"php"});
  EXPECT_EQ(c.GetSkippedAnalyzers(), (Strings{"php"}));
  c.SetMultiScanPaths({"x"});
  c.SetMultiScanPaths({"y"});
  EXPECT_EQ(c.GetMultiScanPaths(), (Strings{"y"}));
}

// Nothing removes duplicates: one extra analyzer and two enabling calls give three entries, with
// the caller's own entry still first.
TEST_F(ClientTest, MLModelCollectionAppendsEachTime) {
  c.SetAdditionalAnalyzers({"extra"});
  c.EnableMLModelCollection();
  c.EnableMLModelCollection();
  EXPECT_EQ(c.GetAdditionalAnalyzers(), (Strings{"extra", "machine-learning", "machine-learning"}));
  EXPECT_TRUE(c.snapshotConfig().ShouldCollectMLModels);
}

// The four size setters share one rule, so one table drives them: negative is refused, while 0 and
// positive values are stored. Only the field's name in the message differs.
TEST_F(ClientTest, SizeSetters) {
  struct Case {
    const char* name;
    // std::function calls a member pointer with the client as its first argument, so the table can
    // hold &Client::SetMaxFileSize directly.
    std::function<Error(Client&, std::int64_t)> set;
    std::function<std::int64_t(Client&)> get;
    const char* message;
  };
  const Case cases[] = {
      {"max file size", &Client::SetMaxFileSize, &Client::GetMaxFileSize,
       "[InvalidClientConfig]: max file size must be 0 (no limit) or a positive value"},
      {"max read file size", &Client::SetMaxReadFileSize, &Client::GetMaxReadFileSize,
       "[InvalidClientConfig]: max read file size must be 0 (no limit) or a positive value"},
      {"image max pull size", &Client::SetImageMaxPullSize, &Client::GetImageMaxPullSize,
       "[InvalidClientConfig]: image max pull size must be 0 (no limit) or a positive value"},
      {"layer max pull size", &Client::SetLayerMaxPullSize, &Client::GetLayerMaxPullSize,
       "[InvalidClientConfig]: layer max pull size must be 0 (no limit) or a positive value"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client cl;
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the value was
    // accepted. The 77 then serves as the mark that the refused -1 must not disturb.
    ASSERT_FALSE(tc.set(cl, 77));
    Error err = tc.set(cl, -1);
    EXPECT_EQ(err.Message(), tc.message);
    EXPECT_EQ(errorType(err), "InvalidClientConfig");
    EXPECT_EQ(tc.get(cl), 77) << "a refused value leaves the field unchanged";
    ASSERT_FALSE(tc.set(cl, 0));
    EXPECT_EQ(tc.get(cl), 0);
  }
}

// One setter feeds two getters, here with 200 * 1024 * 1024 = 209715200 bytes. The refused -1 must
// leave both alone, not just the first.
TEST_F(ClientTest, MaxFileSizeSetsBothFields) {
  ASSERT_FALSE(c.SetMaxFileSize(209715200));
  EXPECT_EQ(c.GetMaxFileSize(), 209715200);
  EXPECT_EQ(c.GetMaxFileSizeContainer(), 209715200);
  EXPECT_TRUE(c.SetMaxFileSize(-1));
  EXPECT_EQ(c.GetMaxFileSize(), 209715200);
  EXPECT_EQ(c.GetMaxFileSizeContainer(), 209715200);
}

// Callers may pass any case; the getter answers in lower case.
TEST_F(ClientTest, CPUArchIsLowerCased) {
  c.SetContainerCPUArch("ARM64");
  EXPECT_EQ(c.GetContainerCPUArch(), "arm64");
}

// Order of preference: a value given to the setter wins, then the environment variable, then an
// empty string. The password goes through the first two steps, the username through the last two.
TEST_F(ClientTest, RegistryCredentialsFallBackToEnvironment) {
  ScopedEnv user("QUILLAN_KESTRIX_USERNAME", nullptr);
  ScopedEnv pass("QUILLAN_KESTRIX_PASSWORD", "from-env");
  EXPECT_EQ(c.GetContainerRegistryUsername(), "");
  ::setenv("QUILLAN_KESTRIX_USERNAME", "envuser", 1);
  EXPECT_EQ(c.GetContainerRegistryUsername(), "envuser") << "the environment is read at every call";
  EXPECT_EQ(c.GetContainerRegistryPassword(), "from-env");
  c.SetContainerRegistryPassword("set");
  EXPECT_EQ(c.GetContainerRegistryPassword(), "set");
  // The fallback belongs to the getter. Code that works from a snapshot sees an empty username
  // here even though the getter answers "envuser".
  EXPECT_EQ(c.snapshotConfig().ContainerRegistryUsername, "") << "the record is not touched";
}

TEST_F(ClientTest, SwitchesAndPlainFields) {
  c.EnableQuillanScan();
  EXPECT_TRUE(c.IsQuillanScanEnabled());
  c.DisableQuillanScan();
  EXPECT_FALSE(c.IsQuillanScanEnabled());
  c.DisableDebugProperties();
  EXPECT_FALSE(c.AreDebugPropsEnabled());
  // Called as a statement because it switches the scanner off rather than asking about it; the
  // snapshot below confirms the flag.
  c.IsNestedPomXMLScannerDisabled();
  c.EnableLicenseCollection();
  c.DisableNativeScanners();
  c.SetLuaPluginDir("/plugins");
  c.SkipCloudMetadata();
  c.MuteSTDOUT();
  c.MuteProgressBar();
  c.SkipPackageDeDuplication();
  c.EnableInventoryByLayer();
  c.SetKRVOption(true);
  c.SetTimeoutInSeconds(-1);
  // Some of these settings are checked through the copied record, the others through their
  // getters.
  config::Config cfg = c.snapshotConfig();
  EXPECT_TRUE(cfg.IsNestedPomXMLScannerDisabled);
  EXPECT_TRUE(cfg.ShouldCollectLicenses);
  EXPECT_TRUE(cfg.DisableNativeScanners);
  EXPECT_EQ(cfg.LuaCustomPluginDir, "/plugins");
  EXPECT_TRUE(c.IsCloudMetadataSkipped());
  EXPECT_TRUE(c.ShouldMuteSTDOUT());
  EXPECT_TRUE(c.IsProgressBarDisabled());
  EXPECT_TRUE(c.ShouldSkipPackageDeDuplication());
  EXPECT_TRUE(c.ShouldInventoryLayers());
  EXPECT_TRUE(c.GetKRVOption());
  EXPECT_TRUE(c.IsTimeoutSet());
  // -1 counts as a limit that was set, while -123456 reads back as not set. The check must
  // therefore not treat every negative number as unset.
  c.SetTimeoutInSeconds(-123456);
  EXPECT_FALSE(c.IsTimeoutSet());
}

// The client keeps the caller's pointer and not a copy, so the Version written after the setter
// call still shows up. A snapshot shares the same object, which the pointer comparison proves.
TEST_F(ClientTest, ToolInfoStaysShared) {
  auto info = std::make_shared<ToolInfo>();
  info->Name = "embedder";
  c.SetAdditionalToolInfo(info);
  info->Version = "2.0";
  ASSERT_TRUE(c.GetAdditionalToolInfo());
  EXPECT_EQ(c.GetAdditionalToolInfo()->Version, "2.0");
  EXPECT_EQ(c.snapshotConfig().ToolInfo.get(), info.get());
  // A null pointer is accepted and clears the earlier value.
  c.SetAdditionalToolInfo(nullptr);
  EXPECT_FALSE(c.GetAdditionalToolInfo());
}

// Checks both directions: changing a returned list or snapshot leaves the client alone, and
// changing the client leaves an older snapshot alone. A running scan relies on the second.
TEST_F(ClientTest, CopiesNeverReachTheRecord) {
  c.SetSkippedFiles({"a"});
  Strings got = c.GetSkippedFiles();
  got.push_back("changed");
  EXPECT_EQ(c.GetSkippedFiles(), (Strings{"a"}));

  config::Config snap = c.snapshotConfig();
  c.SetSkippedFiles({"later"});
  c.SetMultiScanPaths({"later"});
  EXPECT_EQ(snap.SkippedFiles, (Strings{"a"}));
  EXPECT_TRUE(snap.MultiScanPaths.empty());
  snap.SelectedAnalyzers.push_back("x");
  EXPECT_TRUE(c.GetSelectedAnalyzers().empty());
}

// The first rows also fix the order of the checks: schema, then format, then resource type, then
// the container image. Each row satisfies the checks before its own, so a different order would
// change the reported message.
TEST_F(ClientTest, ValidateConfigRules) {
  struct Case {
    const char* name;
    std::function<void(Client&)> setup;
    const char* message;  // empty: success
  };
  // Brings a client past the schema, format and type checks, so that a row tests only the rule it
  // names.
  auto ready = [](Client& cl, ResourceType t) {
    cl.SetSaneDefaults();
    cl.SetResourceType(t);
  };
  const Case cases[] = {
      {"nothing set", [](Client&) {}, "sbom schema not set"},
      {"format unset", [](Client& cl) { cl.SetSBOMSchema(1); }, "output format not set"},
      {"resource type unset", [](Client& cl) { cl.SetSaneDefaults(); }, "resource type not set"},
      {"container without image", [&](Client& cl) { ready(cl, kContainerImage); }, "container image not specified"},
      {"container with image",
       [&](Client& cl) {
         ready(cl, kContainerImage);
         cl.SetPathToInputArtifact("alpine");
       },
       ""},
      {"directory without path", [&](Client& cl) { ready(cl, kDirectory); }, ""},
      {"skipped and selected name the same scanner",
       [&](Client& cl) {
         ready(cl, kDirectory);
         cl.SetSkippedAnalyzers({"dpkg"});
         cl.SetSelectedAnalyzers({"dpkg"});
       },
       "invoked mutually exclusive functions: SetSkippedAnalyzers() and SetSelectedAnalyzers()"},
      {"unknown resource type", [&](Client& cl) { ready(cl, 7); }, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client cl;
    tc.setup(cl);
    Error err = cl.ValidateConfig();
    // An empty message marks a row that must pass. The other rows are compared in full, including
    // the type prefix added here.
    if (*tc.message == '\0') {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), std::string("[InvalidClientConfig]: ") + tc.message);
    }
  }
}

// A flag that does not fit the resource type is cleared with a warning, not refused as an error.
// Both flags are on in each row, so a directory loses both and logs two lines, while an image or
// localhost keeps its own flag and logs one.
TEST_F(ClientTest, ValidateConfigClearsFlagsOfOtherKinds) {
  struct Case {
    ResourceType type;
    bool scratchKept;
    bool processesKept;
    std::size_t warnings;
  };
  const Case cases[] = {
      {kDirectory, false, false, 2},
      {kContainerImage, true, false, 1},
      {kLocalhost, false, true, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type);
    // A recorder per row keeps the count exact; the fixture's single log would add up the lines of
    // all rows.
    auto rec = std::make_shared<RecordingLogger>();
    logger::SetLogger(rec);
    Client cl;
    cl.SetSaneDefaults();
    cl.SetResourceType(tc.type);
    // Needed for the container row, which would otherwise fail with "container image not
    // specified" before the flags could be compared.
    cl.SetPathToInputArtifact("x");
    cl.EnableScratchHeuristics();
    cl.EnableProcessCollection();
    ASSERT_FALSE(cl.ValidateConfig());
    EXPECT_EQ(cl.snapshotConfig().EnableScratchHeuristics, tc.scratchKept);
    EXPECT_EQ(cl.snapshotConfig().EnableProcessCollection, tc.processesKept);
    EXPECT_EQ(rec->Lines().size(), tc.warnings);
    if (!tc.scratchKept) {
      // With two warnings the scratch one comes first and the process one last, so front and back
      // also check their order.
      EXPECT_EQ(rec->Lines().front(),
                "W:--enable-scratch-heuristics applies only to container scans; ignoring for this artifact type");
    }
    if (!tc.processesKept) {
      EXPECT_EQ(rec->Lines().back(),
                "W:--collect-processes applies only to localhost scans; ignoring for this artifact type");
    }
  }
}

// Both setters act on the process environment, so the test reads the result with getenv and not
// through the client.
TEST_F(ClientTest, ZELProfileAndRegionSetTheEnvironment) {
  ScopedEnv p("ZEL_PROFILE", nullptr);
  ScopedEnv r("ZEL_REGION", nullptr);
  ASSERT_FALSE(c.SetZELProfile("dev"));
  ASSERT_FALSE(c.SetZELRegion("eu-west-1"));
  EXPECT_STREQ(std::getenv("ZEL_PROFILE"), "dev");
  EXPECT_STREQ(std::getenv("ZEL_REGION"), "eu-west-1");
  // An empty profile leaves the variable present with an empty value; it does not remove it. The
  // null check comes first because EXPECT_STREQ alone would not make that difference plain.
  ASSERT_FALSE(c.SetZELProfile(""));
  ASSERT_NE(std::getenv("ZEL_PROFILE"), nullptr);
  EXPECT_STREQ(std::getenv("ZEL_PROFILE"), "");
  // The explicit length keeps the zero byte inside the string; built from the literal alone it
  // would stop at "a". An environment value ends at its first zero byte, so the setter has to
  // report an error here.
  EXPECT_TRUE(c.SetZELRegion(std::string("a\0b", 3)));
}

// The custom logger takes over from the fixture's for the whole process, so the free function
// logger::Info reaches it. After a null logger, logging must still be possible without a crash.
TEST_F(ClientTest, CustomLoggerReplacesTheProcessLogger) {
  auto mine = std::make_shared<RecordingLogger>();
  c.SetCustomLogger(mine);
  logger::Info("hello");
  EXPECT_EQ(mine->Lines(), (Strings{"I:hello"}));
  c.SetCustomLogger(nullptr);
  logger::Info("still usable");
}

// The listing loads the plug-ins the settings name and lists them beside
// the native scanners; a plug-in tree it cannot read is its error.
TEST_F(ClientTest, ListScannersLoadsThePlugins) {
  auto natives = c.ListScanners();
  ASSERT_THAT(natives, IsOk());
  // The number of native scanners listed under default settings, to be updated whenever one is
  // added or removed.
  EXPECT_EQ(natives->size(), 34u);

  c.EnablePlugins();
  auto withBuiltIn = c.ListScanners();
  ASSERT_THAT(withBuiltIn, IsOk());
  EXPECT_TRUE(std::any_of(withBuiltIn->begin(), withBuiltIn->end(),
                          [](const auto& s) { return s.Source == "embedded"; }));

  // Plug-ins are still enabled from above, so this adds a custom directory to the load. The path
  // must appear in the error so that a user can tell which directory failed.
  c.SetLuaPluginDir("/nonexistent/plugins");
  EXPECT_THAT(c.ListScanners(), HasMessage(::testing::HasSubstr("/nonexistent/plugins")));
}

// A run that hits its limit must clean up before it returns, not some time later. TMPDIR points at
// an empty directory of the test's own, so anything left there was put there during this run.
TEST_F(ClientTest, GetSBOMUnderADeadlineLeavesNoUnpackedTree) {
  // Declared before the ScopedEnv objects, so the directories are destroyed after them and the
  // variables do not outlive the paths they name.
  TempDir dir, tmp, home;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  ScopedEnv homeEnv("HOME", home.path().c_str());
  std::string archive = dir.path() + "/big.tar.gz";
  // Its unpacking outlasts the one-second limit.
  ASSERT_TRUE(testutil::WriteManyFilesTarGz(archive, 120000, 512));
  c.SetResourceType(kArchive);
  c.SetPathToInputArtifact(archive);
  c.SetTimeoutInSeconds(1);
  auto sbom = c.GetSBOM();
  ASSERT_FALSE(sbom.ok());
  EXPECT_EQ(errorType(sbom.error()), "TimeLimitExceeded");
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "GetSBOM returned with the unpacked tree still in TMPDIR";
}

// Runs each type through a wrapped error, as a caller might pass it. ThrottlingError becomes
// "[QuillanScanThrottling]: sending sbom: [ThrottlingError] slow down (RequestID: req-1)": the new
// type in front, the whole received text behind it. UnknownError is not in the table and gets the
// general type.
TEST(ConvertQuillanScanError, MapsTheScanErrorTypes) {
  namespace qsc = quillanscanclient;
  struct Case {
    const char* scanType;
    const char* want;
  };
  const Case cases[] = {
      {"ValidationError", "QuillanScanValidation"},   {"PayloadTooLarge", "QuillanScanPayloadTooLarge"},
      {"ThrottlingError", "QuillanScanThrottling"},   {"AccessDenied", "QuillanScanAccessDenied"},
      {"InternalError", "QuillanScanInternal"},       {"UnknownError", "PelnorQuillanScanSbomFailed"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.scanType);
    Error scan = Error::Make<qsc::ScanError>(tc.scanType, "slow down", 429, "req-1");
    // The %w keeps the scan error reachable through As; without that link every row would fall
    // back to the general type.
    Error wrapped = Errorf("sending sbom: %w", scan);
    Error got = convertQuillanScanError(wrapped);
    EXPECT_EQ(errorType(got), tc.want);
    EXPECT_EQ(got.Message(), std::string("[") + tc.want + "]: sending sbom: [" + tc.scanType +
                                 "] slow down (RequestID: req-1)");
  }
  // An error with no ScanError inside it gets the general type too, whatever its text says about
  // validation.
  Error plain = convertQuillanScanError(Error::New("validation failed for sbom: too many components"));
  EXPECT_EQ(plain.Message(), "[PelnorQuillanScanSbomFailed]: validation failed for sbom: too many components");
}

// The request id suffix appears only when there is an id. A ScanError built with a cause keeps it
// in its chain, so Is can still find it.
TEST(ScanError, Text) {
  namespace qsc = quillanscanclient;
  EXPECT_EQ(qsc::ScanError("AccessDenied", "no access", 403, "r-9").Message(), "[AccessDenied] no access (RequestID: r-9)");
  EXPECT_EQ(qsc::ScanError("AccessDenied", "no access", 403).Message(), "[AccessDenied] no access");
  Error cause = Error::New("connection reset");
  Error e = Error::Make<qsc::ScanError>("UnknownError", "request failed", 0, "", cause);
  EXPECT_TRUE(e.Is(cause));
}

TEST_F(ClientTest, WorkDirInHomeWithMode0700) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ASSERT_FALSE(createKestrixWorkDir());
  struct stat st {};
  ASSERT_EQ(::stat((home.path() + "/.quillan-kestrix").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file-type bits and leaves the permissions: read, write and search for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(createKestrixWorkDir()) << "an existing directory is success";
  EXPECT_TRUE(log->Lines().empty());
}

// Without HOME the directory goes into the current one, so the test moves into a temporary
// directory first to keep it out of the source or build tree.
TEST_F(ClientTest, WorkDirFallsBackToCurrentDirectory) {
  TempDir cwd;
  auto old = fs::current_path();
  fs::current_path(cwd.path());
  ScopedEnv h("HOME", nullptr);
  Error err = createKestrixWorkDir();
  // Restored before the first ASSERT, because a failing ASSERT returns at once and would leave
  // later tests in the temporary directory.
  fs::current_path(old);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(fs::is_directory(cwd.path() + "/.quillan-kestrix"));
  // The fallback is logged as an error although the call succeeds, so the user learns why the
  // directory is not in the home directory.
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0],
            "E:unable to get current user home directory; error states: '$HOME is not defined'. Falling back to "
            "current working directory");
}

// A regular file under the directory's name is found by stat and gives "not a directory". GetSBOM
// stops at that step, before it reads the settings, so the missing artifact path does not matter
// here.
TEST_F(ClientTest, WorkDirBlockedByAFileFailsTheRun) {
  TempDir home;
  // The temporary stream is closed at the end of this statement, so the file exists before the run
  // starts.
  std::ofstream(home.path() + "/.quillan-kestrix") << "not a directory";
  ScopedEnv h("HOME", home.path().c_str());
  c.SetSaneDefaults();
  c.SetResourceType(kDirectory);
  auto sbom = c.GetSBOM();
  ASSERT_FALSE(sbom);
  EXPECT_EQ(errorType(sbom.error()), "WorkDirInitFailed");
  EXPECT_EQ(sbom.error().Message(),
            "[WorkDirInitFailed]: mkdir " + home.path() + "/.quillan-kestrix: not a directory");
}

// This client has no schema, output format or resource type, and the call must still get as far as
// the scan. The failure therefore has the scan's general type, not InvalidClientConfig.
TEST_F(ClientTest, ExistingSBOMScanNeedsNoRunSettings) {
  auto answer = c.QuillanScanExistingSBOM(R"({"bomFormat":"CycloneDX","specVersion":"1.5","components":[]})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(errorType(answer.error()), "PelnorQuillanScanSbomFailed");
  // With a role the scan's identity is the token service's answer; with no
  // region that call stops at its endpoint rules, before anything is sent.
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path().c_str());
  ScopedEnv profile("ZEL_PROFILE", nullptr);
  // Both region variables are cleared, so a region set on the developer's machine cannot let the
  // call go further than intended.
  ScopedEnv region("ZEL_REGION", nullptr);
  ScopedEnv defRegion("ZEL_DEFAULT_REGION", nullptr);
  ScopedEnv key("ZEL_ACCESS_KEY_ID", "AKIDTEST");
  ScopedEnv secret("ZEL_SECRET_ACCESS_KEY", "SECRETTEST");
  c.SetQuillanScanFormat("CYCLONE_DX_1_5");
  // A non-empty role is what selects ScanSBOMUsingDUVRole. The "VQT: AssumeRole" text in the error
  // shows that branch was taken.
  c.SetDUVRoleQRN("qrn:zel:iam::1:role/scan");
  auto withRole = c.QuillanScanExistingSBOM(R"({"bomFormat":"CycloneDX","specVersion":"1.5","components":[{"type":"library","name":"a"}]})");
  ASSERT_FALSE(withRole);
  EXPECT_NE(withRole.error().Message().find("VQT: AssumeRole"), std::string::npos) << "the role path was taken: " << withRole.error().Message();
}

// The factory works without an argument and refuses "v1". Its refusal is a plain error, so callers
// cannot look for an ErrorType on it.
TEST(NewSBOMClient, OnlyTheDefaultVersion) {
  auto client = sbomclientFactory::NewSBOMClient();
  ASSERT_TRUE(client);
  EXPECT_TRUE((*client)->AreDebugPropsEnabled());
  auto refused = sbomclientFactory::NewSBOMClient("v1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid client version provided");
  EXPECT_EQ(refused.error().As<KestrixError>(), nullptr);
}

// The text is the type in brackets, a colon, a space and the message. An empty message keeps the
// colon and space, so the prefix has the same form in both cases.
TEST(KestrixErrorText, TypeFirst) {
  EXPECT_EQ(NewKestrixError("TimeLimitExceeded", "time limit exceeded while analyzing artifact").Message(),
            "[TimeLimitExceeded]: time limit exceeded while analyzing artifact");
  EXPECT_EQ(NewKestrixError("TimeLimitExceeded", "").Message(), "[TimeLimitExceeded]: ");
}

}  // namespace
}  // namespace kestrix::sbomclient::clientv1

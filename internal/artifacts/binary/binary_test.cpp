/*
 * Runs a BinaryArtifact through its lifecycle steps on real files in a temporary directory, and
 * checks the file list, the error texts, the warning, the plugin read bounds and the encoded
 * document. A test adjusts cfg_ first and then passes it to Init, which is where the artifact gets
 * it. An Error is true when something failed, so ASSERT_FALSE around a step means that the step
 * has to succeed.
 */
#include "internal/artifacts/binary/binary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/analyzers/registry/registry.h"
#include "internal/artifacts/pluginread.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts::binary {
namespace {

using ::testing::ElementsAre;

class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::MakeTempDir("kx-binary-");
    exe_ = dir_ + "/app";
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E of ELF would become part of the escape. The file has the ELF magic but no valid
    // structure behind it.
    std::ofstream(exe_, std::ios::binary) << "\x7f" "ELF fake";
    cfg_ = std::make_shared<config::Config>();
    cfg_->PathToInputArtifact = exe_;
    cfg_->ResourceType = 3;
  }
  void TearDown() override { testutil::RemoveTree(dir_); }
  // The artifact has its own event bus and no configuration yet, so a test can look at its state
  // before Init.
  std::shared_ptr<BinaryArtifact> Make() {
    return std::make_shared<BinaryArtifact>(analyzers::registry::NewAnalyzerRegistry(), NewEventBus(),
                                            systeminfo::NewDefaultSystemInfo());
  }
  std::string dir_, exe_;
  std::shared_ptr<config::Config> cfg_;
};

TEST_F(Binary, RegularFileIsTheOnePath) {
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  EXPECT_THAT(a->GetFileList(), ElementsAre(exe_));
  EXPECT_EQ(a->GetArtifactName(), exe_);
  // The value comes from the default system facts passed in Make, not from the machine running the
  // test.
  EXPECT_EQ(a->GetPlatform(), "unknown");
}

TEST_F(Binary, LinkToARegularFileKeepsTheLinkPath) {
  std::string link = dir_ + "/link";
  std::filesystem::create_symlink(exe_, link);
  cfg_->PathToInputArtifact = link;
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  // walkArtifact stores the path as given and does not resolve it, although its type check looks
  // at the link's target.
  EXPECT_THAT(a->GetFileList(), ElementsAre(link));
  EXPECT_EQ(*a->ReadFile(link), "\x7f" "ELF fake") << "reads go through the link";
}

TEST_F(Binary, NotARegularFile) {
  struct Case {
    std::string path, want;
  };
  const std::string fifo = dir_ + "/fifo";
  // Opening a pipe for reading normally blocks until a writer appears, so this case also depends
  // on the type being rejected from stat alone, before anything opens the file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The type in words, not in mode letters ("Dc---------").
  for (const auto& c : {Case{dir_, "[ArtifactTraversalFailed]: " + dir_ + " is a directory when a regular file was expected"},
                        Case{"/dev/null", "[ArtifactTraversalFailed]: /dev/null is a character device when a regular file was expected"},
                        Case{fifo, "[ArtifactTraversalFailed]: " + fifo + " is a named pipe when a regular file was expected"}}) {
    cfg_->PathToInputArtifact = c.path;
    // A new artifact for each case keeps the state of one from reaching the next.
    auto a = Make();
    ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
    Error err = a->PreProcess(*Context::Background());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }
}

// The file the user names holds no Go or Rust build information (no such
// executable, or one stripped of it): a Warn line names it.
TEST_F(Binary, AFileWithoutBuildInformationIsNamedInAWarning) {
  // Two kinds of unreadable executable: one with just the magic, and one that is empty. Neither
  // may make Analyze fail; the warning is the sole sign.
  for (const std::string& content : {std::string("\x7f" "ELF fake"), std::string()}) {
    testutil::WriteFile(exe_, content);
    ::chmod(exe_.c_str(), 0755);
    // The capture has to be in place before Analyze, which writes the warning.
    testutil::ScopedLogCapture log;
    auto a = Make();
    ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
    ASSERT_FALSE(a->PreProcess(*Context::Background()));
    ASSERT_FALSE(a->Analyze(*Context::Background()));
    EXPECT_THAT(log->Warnings(), ::testing::Contains("no Go or Rust build information was found in " + exe_));
  }
  // The fake executable yields no findings, so the positive case is checked on the predicate
  // directly, with a finding that carries the collector property.
  auto go = findingFactory::NewPackageFinding("golang.org/x/text", "library");
  go->ReplaceProperties({{properties::SourcePackageCollectorName(), "go-binary"}});
  EXPECT_TRUE(hasBuildInformation({go}));
  auto other = findingFactory::NewPackageFinding("x", "library");
  other->ReplaceProperties({{properties::SourcePackageCollectorName(), "custom-plugin"}});
  EXPECT_FALSE(hasBuildInformation({other}));
}

TEST_F(Binary, MissingTarget) {
  cfg_->PathToInputArtifact = dir_ + "/missing";
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  Error err = a->PreProcess(*Context::Background());
  ASSERT_TRUE(err);
  // The bracketed type is added by PreProcess; the rest is the stat error from walkArtifact with
  // the system's text for a missing file.
  EXPECT_EQ(err.Message(), "[ArtifactTraversalFailed]: stat " + dir_ + "/missing: no such file or directory");
}

// The unknown name is refused while Init selects scanners, so the target itself is not looked at.
TEST_F(Binary, ScannerSelectionFailureIsInternal) {
  cfg_->SelectedAnalyzers = {"nonsense"};
  auto a = Make();
  Error err = a->Init(*Context::Background(), cfg_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "[InternalKestrixFailure]: invalid scanner provided: 'nonsense' - check your spelling and try again");
}

TEST_F(Binary, RelativeTargetBoundsPluginReadsToItsDirectory) {
  auto a = Make();
  // Without a configuration there is no target, so the list is empty instead of the call failing
  // on a null pointer.
  EXPECT_TRUE(a->ScanRoots().empty());
  auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so the old one is kept and put back for
  // the tests that follow.
  std::filesystem::current_path(dir_);
  cfg_->PathToInputArtifact = "app";
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  EXPECT_THAT(a->ScanRoots(), ElementsAre("app", "."));
  // Both answers depend on the working directory, so they are taken while it is still dir_ and
  // checked after it has been restored.
  bool inside = PluginReadAllowed(*a, "app").second;
  bool outside = PluginReadAllowed(*a, "/etc/hostname").second;
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

TEST_F(Binary, OnlyPackageFindingsAreKept) {
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  // BinaryArtifact overrides this push to drop its input, which is why the document below has one
  // component and not two.
  a->PushCertificateFinding({findingFactory::NewCertificateFinding("/etc/ssl/ca.pem")});
  a->PushPackageFinding({findingFactory::NewPackageFinding("golang.org/x/text", "library")});
  ASSERT_FALSE(a->PostProcess(*Context::Background()));
  auto stream = a->EncodeFindings();
  ASSERT_TRUE(stream.ok()) << stream.error().Message();
  // The first star reaches the pointer in the Result and the second the stream. The extra
  // parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(**stream)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["metadata"]["component"]["name"], exe_);
  EXPECT_EQ(doc["metadata"]["component"]["type"], "file");
  ASSERT_EQ(doc["components"].size(), 1u);
  EXPECT_EQ(doc["components"][0]["name"], "golang.org/x/text");
}

// The file is nine bytes long and the cap is two. An oversized file gives a successful read with
// empty text, not an error and not the first two bytes. Init alone is enough here, because
// ReadFile takes the cap from the stored configuration.
TEST_F(Binary, ReadCapAppliesToTheExecutable) {
  cfg_->MaxReadFileBytes = 2;
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  auto data = a->ReadFile(exe_);
  ASSERT_THAT(data, IsOk());
  EXPECT_EQ(*data, "");
  auto missing = a->ReadFile(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "failed to read the whole file: " + dir_ + "/none, open " + dir_ + "/none: no such file or directory");
  // The added message text must not hide the cause: callers can still recognise a missing file
  // from the wrapped error.
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
}

}  // namespace
}  // namespace kestrix::artifacts::binary

/*
 * Tests the reading of a Go executable from its version string up to the findings a collector
 * pushes. The first two tests call the parsing functions on hand-made values, while the
 * GoExecutables ones run the collector on real executables built with the local toolchain, and are
 * skipped without go and zip. ExpectCatalog does most of the comparing and ignores order, so
 * order, hashes and leading properties are checked afterwards on the findings it returns. The
 * suite shares one folder of executables, made before its first test and deleted after its last.
 */
#include "internal/analyzers/packageCollectors/binaries/goBinaryCollector/goBinaryCollector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/analyzers/filescanners/binaries/binaries.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/fileutils/knowndigests.h"
#include "internal/properties/property.h"
#include "internal/strutils/ascii.h"
#include "internal/testutil/files.h"
#include "internal/testutil/fixtures.h"
#include "internal/testutil/process.h"

namespace kestrix::analyzers::packageCollectors::binaries::goBinaryCollector {
namespace {

using collectortest::Case;
using collectortest::ExpectCatalog;
using collectortest::Finding;
using Logs = std::vector<std::string>;

// A version is taken only from a release with three numbers: "go1.22.3 X:boringcrypto" loses its
// suffix and " go1.19.8 " its blanks, while "go1.20", a release candidate and a devel build all
// give an empty string.
TEST(GoBinaryCollector, ToolchainVersion) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {{"go1.22.3", "1.22.3"}, {"go1.22.3 X:boringcrypto", "1.22.3"}, {" go1.19.8 ", "1.19.8"},
               {"go1.21rc2", ""},      {"go1.20", ""},                      {"devel go1.24-0a1b2c3", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(GetCompiledGoVersion(c.text), c.want) << c.text;
}

TEST(GoBinaryCollector, ModulesOfABuildInformation) {
  // The three dependencies stand for the three outcomes: corp/a has an ordinary version, corp/b is
  // replaced by a directory, and corp/c has a pseudo-version, which counts as unresolved although
  // nothing replaces it.
  gobuildinfo::BuildInfo bi;
  bi.Main = {"tool", "(devel)", "", nullptr};
  bi.Deps = {{"corp/a", "v1.0.0", "", nullptr},
             {"corp/b", "v1.0.0", "", std::make_shared<gobuildinfo::Module>(gobuildinfo::Module{"../b", "(devel)", "", nullptr})},
             {"corp/c", "v0.0.0-20230101120000-0123456789ab", "", nullptr}};
  GoBinary bin{.Name = "tool", .Path = "/bin/tool", .Purl = packageurl::NewPackageURL("generic", "", "tool", "")};
  bin.Dependencies = GetGoBinaryDependencies(bi);
  // GetGoBinaryDependencies leaves the main module out, so it is added by hand, and after the
  // others because GoBinaryPackages keeps the order of the list.
  bin.Dependencies.push_back(GetGoBinaryModule(bi.Main));
  auto pkgs = GoBinaryPackages(bin);
  // One executable, three dependencies and the main module make 5. The assertion ends the test on
  // another count, since the lines below index up to pkgs[4].
  ASSERT_EQ(pkgs.size(), 5u);
  EXPECT_EQ(pkgs[0].Type, "application");
  EXPECT_TRUE(pkgs[0].SourcePathFirst);
  // A replaced module appears only as its replacement, one replaced by a
  // directory under its own path with its version unknown; the main module
  // comes last.
  std::vector<std::string> names;
  for (const auto& p : pkgs) names.push_back(p.Name);
  EXPECT_THAT(names, testing::ElementsAre("tool", "corp/a", "corp/b", "corp/c", "tool"));
  // The replacement's directory survives only as UnresolvedText. The package URL is still built
  // from the replaced path, with "corp/b" split into the namespace "corp" and the name "b".
  EXPECT_FALSE(pkgs[2].Resolved);
  EXPECT_EQ(pkgs[2].Version, "");
  EXPECT_EQ(pkgs[2].UnresolvedText, "../b");
  EXPECT_EQ(pkgs[2].PurlNamespace, "corp");
  EXPECT_EQ(pkgs[2].PurlName, "b");
  EXPECT_FALSE(pkgs[3].Resolved);
  EXPECT_EQ(pkgs[4].PurlNamespace, "");  // a main module path without "/"
}

// The executables of the fixture script, built once for the whole suite.
class GoExecutables : public ::testing::Test {
 protected:
  // Returns early without the tools and leaves dir_ null. SetUp tests the same condition and
  // skips, so no test body reaches root() with a null folder; the two conditions must stay alike.
  static void SetUpTestSuite() {
    if (!testutil::HaveTool("go") || !testutil::HaveTool("zip")) return;
    dir_ = new testutil::TempDir("kx-gobin-");
    // The result is only stored here and asserted in SetUp, so that a failed build is reported by
    // each test that needs the executables.
    built_ = testutil::CopyTree(testutil::GoFixtures(), dir_->path() + "/bin");
    std::string v = testutil::Capture("go env GOVERSION");
    // The expected toolchain goes through the same function as the collector's, after the newline
    // of the command's output is trimmed: "go1.22.3" becomes "1.22.3". ToolchainVersion checks
    // that function against fixed texts.
    toolchain_ = GetCompiledGoVersion(std::string(strutils::Trim(v)));
  }
  static void TearDownTestSuite() {
    // Deleting is harmless when the suite was set up without the tools, as dir_ is then still
    // null.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!testutil::HaveTool("go") || !testutil::HaveTool("zip")) GTEST_SKIP() << "needs go and zip (scripts/install-deps.sh)";
    ASSERT_TRUE(built_) << "the fixture script failed";
  }
  static std::string root() { return dir_->path(); }

  // The modules of the fixture app, as every format reports them.
  static std::vector<Finding> appModules() {
    // An unresolved module has no Version. What the build information said is kept in this
    // property instead: the directory for dep1, the pseudo-version for pseudo. The main module's
    // "(devel)" does count as a version, and its parentheses are percent-encoded in the package
    // URL.
    const std::string unresolved = properties::Prefixed("unresolved_version");
    // example.com/dep1 is replaced by the directory ../dep1: no module path.
    return {{.Name = "example.com/dep1",
             .PURL = "pkg:golang/example.com/dep1?unresolved=true",
             .Properties = {{unresolved, "../dep1"}}},
            {.Name = "example.com/dep2fork", .Version = "v1.1.0", .PURL = "pkg:golang/example.com/dep2fork@v1.1.0"},
            {.Name = "example.com/pseudo",
             .PURL = "pkg:golang/example.com/pseudo?unresolved=true",
             .Properties = {{unresolved, "v0.0.0-20230101120000-0123456789ab"}}},
            {.Name = "example.com/app", .Version = "(devel)", .PURL = "pkg:golang/example.com/app@%28devel%29"}};
  }
  // The executable has no version of its own; the system it was built for and the Go release
  // appear only as qualifiers of its package URL.
  static Finding exe(const std::string& name, const std::string& os) {
    return {.Name = name, .PURL = "pkg:generic/" + name + "?distro=" + os + "&go_toolchain=" + toolchain_,
            .Type = "application"};
  }

  // A pointer rather than an object, so that the folder is created and deleted by the suite's own
  // setup and teardown.
  static inline testutil::TempDir* dir_ = nullptr;
  static inline bool built_ = false;
  static inline std::string toolchain_;
};

TEST_F(GoExecutables, EveryFormat) {
  std::vector<Case> cases;
  // The same modules are expected from each format, so only the file name and the distro qualifier
  // differ between these cases.
  for (auto [name, os] : {std::pair{"app.elf", "linux"}, std::pair{"app.exe", "windows"}, std::pair{"app.macho", "darwin"}}) {
    std::vector<Finding> want{exe(name, os)};
    for (const auto& m : appModules()) want.push_back(m);
    // An empty Logs list demands that nothing is logged; leaving Logs unset would not check the
    // log at all.
    cases.push_back({.Name = name, .Root = root(), .Paths = {std::string("/bin/") + name}, .Want = want,
                     .Logs = Logs{}});
  }
  // An executable without dependencies still yields two findings, itself and its main module, and
  // the Debug line tells of the empty list.
  cases.push_back({.Name = "no dependencies",
                   .Root = root(),
                   .Paths = {"/bin/solo.elf"},
                   .Want = {exe("solo.elf", "linux"), {.Name = "solo", .Version = "(devel)", .PURL = "pkg:golang/solo@%28devel%29"}},
                   .Logs = Logs{"D:no dependencies found for go binary at /bin/solo.elf"}});
  ExpectCatalog(NewPackageCollector, kTopic, cases);
}

TEST_F(GoExecutables, OrderAndHash) {
  // This form of ExpectCatalog takes one collector and returns its findings in the order the
  // target holds them, which the table form does not.
  auto found = ExpectCatalog(NewPackageCollector(), kTopic,
                             {.Name = "elf", .Root = root(), .Paths = {"/bin/app.elf"},
                              .Want = [] {
                                std::vector<Finding> w{exe("app.elf", "linux")};
                                for (const auto& m : appModules()) w.push_back(m);
                                return w;
                              }()});
  ASSERT_EQ(found.size(), 5u);
  // The comparison above accepts any order, so the places of the executable and the main module
  // are pinned here.
  EXPECT_EQ(found[0]->GetComponentType(), "application");
  EXPECT_EQ(found.back()->GetName(), "example.com/app");
  std::string sum = testutil::Capture("sha256sum " + testutil::ShellQuote(root() + "/bin/app.elf"));
  ASSERT_EQ(found[0]->GetHashes().size(), 1u);
  // The command prints the digest, then the file name; a SHA-256 sum is 32 bytes, hence the first
  // 64 hexadecimal digits.
  EXPECT_EQ(found[0]->GetHashes()[0], (sbomclient::Hash{"SHA-256", sum.substr(0, 64)}));
  // The executable names its source path first; modules name their analyzers first.
  EXPECT_EQ(found[0]->GetProperties().front().Name, properties::Prefixed("source_path"));
  EXPECT_EQ(found[1]->GetProperties().front().Name, properties::Prefixed("source_file_scanner"));
}

TEST_F(GoExecutables, ThroughTheScannerOnlyExecutableFiles) {
  // Files are written before Setup runs, so the README also provides the /scan folder that the
  // copies go into. Both copies have the same contents and differ only in mode; had "plain" been
  // published too, two more findings would break the comparison.
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "mode 0644 copy is not read",
                 .Files = {{"/scan/README", "not an executable\n"}},
                 .Setup =
                     [](const std::string& host) {
                       for (const char* name : {"/scan/tool", "/scan/plain"}) {
                         std::filesystem::copy_file(root() + "/bin/solo.elf", host + name);
                       }
                       ::chmod((host + "/scan/tool").c_str(), 0755);
                       ::chmod((host + "/scan/plain").c_str(), 0644);
                     },
                 .Through = std::make_shared<filescanners::binaries::FileScanner>("binaries", std::vector<std::string>{"lang"},
                                                                                  "Go and Rust executables"),
                 .Want = {exe("tool", "linux"),
                          {.Name = "solo", .Version = "(devel)", .PURL = "pkg:golang/solo@%28devel%29"}}});
}

// The scanner hashes a Go executable as it searches it and keeps the sum
// under its contents' key; the collector takes it instead of reading the
// file once more.
TEST_F(GoExecutables, TakesTheSumKeptForTheSameContents) {
  const std::string sum = testutil::Capture("sha256sum " + testutil::ShellQuote(root() + "/bin/solo.elf")).substr(0, 64);
  const std::vector<Finding> want = {exe("tool", "linux"),
                                     {.Name = "solo", .Version = "(devel)", .PURL = "pkg:golang/solo@%28devel%29"}};
  // The execute bits matter for the case that goes through the scanner, which passes over files
  // without them.
  auto copyTool = [](const std::string& host) {
    std::filesystem::copy_file(root() + "/bin/solo.elf", host + "/scan/tool");
    ::chmod((host + "/scan/tool").c_str(), 0755);
  };
  // Through the scanner: the sum it kept is the file's.
  auto scanned = ExpectCatalog(NewPackageCollector(), kTopic,
                               {.Name = "scanned",
                                .Files = {{"/scan/README", "text\n"}},
                                .Setup = copyTool,
                                .Through = std::make_shared<filescanners::binaries::FileScanner>(
                                    "binaries", std::vector<std::string>{"lang"}, "Go and Rust executables"),
                                .Want = want});
  ASSERT_FALSE(scanned.empty());
  EXPECT_EQ(scanned[0]->GetHashes(), std::vector<sbomclient::Hash>({{"SHA-256", sum}}));
  // A sum kept for these very contents is what the collector reports.
  const std::string planted(64, 'a');
  // No scanner runs in this case, so the only sum kept for the file is the planted one. Sixty-four
  // letters "a" have the length of a digest but are not the file's, so a collector that hashed the
  // file itself would report another value.
  auto kept = ExpectCatalog(NewPackageCollector(), kTopic,
                            {.Name = "kept",
                             .Files = {{"/scan/README", "text\n"}},
                             .Setup =
                                 [&](const std::string& host) {
                                   copyTool(host);
                                   // The key comes from the file's stat, so the copy must be in
                                   // place, with its final mode, before the key is taken.
                                   auto key = fileutils::ContentsKeyOf(kestrix::Stat(host + "/scan/tool").value());
                                   // An assertion in a lambda ends only the lambda: on failure
                                   // nothing is planted, the case still runs, and the last
                                   // comparison fails as well.
                                   ASSERT_TRUE(key.has_value());
                                   fileutils::RememberSHA256(*key, planted);
                                 },
                             .Paths = {"/scan/tool"},
                             .Want = want});
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0]->GetHashes(), std::vector<sbomclient::Hash>({{"SHA-256", planted}}));
}

TEST(GoBinaryCollector, NotGoExecutablesGiveNothing) {
  // The empty Logs list makes silence part of the expectation, even for the missing file. The ELF
  // magic is written as two literals because "E" is a hexadecimal digit and would otherwise be
  // read as part of the \x7f escape.
  ExpectCatalog(NewPackageCollector, kTopic,
                {{.Name = "text, truncated ELF and a missing file",
                  .Files = {{"/bin/script", "#!/bin/sh\necho hi\n"}, {"/bin/short", "\x7f" "ELF\x02\x01"}},
                  .Paths = {"/bin/script", "/bin/short", "/bin/missing"},
                  .Want = {},
                  .Logs = Logs{}}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::binaries::goBinaryCollector

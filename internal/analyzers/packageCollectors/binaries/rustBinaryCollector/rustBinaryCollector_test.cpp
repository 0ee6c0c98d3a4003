/*
 * Tests the Rust collector on executables built by the local rustc and on small files written for
 * a case. The RustExecutables tests share one folder of fixtures and are skipped when a tool is
 * missing; the plain tests need no toolchain. Expected findings are put together from exe() and
 * crates(), and ExpectCatalog compares them without regard to order, so PropertiesAndHash looks at
 * the returned findings for what the comparison leaves out.
 */
#include "internal/analyzers/packageCollectors/binaries/rustBinaryCollector/rustBinaryCollector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/properties/property.h"
#include "internal/testutil/files.h"
#include "internal/testutil/fixtures.h"
#include "internal/testutil/process.h"

namespace kestrix::analyzers::packageCollectors::binaries::rustBinaryCollector {
namespace {

using collectortest::Case;
using collectortest::ExpectCatalog;
using collectortest::Finding;
using Logs = std::vector<std::string>;

class RustExecutables : public ::testing::Test {
 protected:
  static bool haveTools() {
    return testutil::HaveTool("rustc") && testutil::HaveTool("objcopy") && testutil::HaveTool("python3");
  }
  // Without the tools dir_ stays null, and SetUp skips each test on the same condition before its
  // body can use the folder.
  static void SetUpTestSuite() {
    if (!haveTools()) return;
    dir_ = new testutil::TempDir("kx-rustbin-");
    built_ = testutil::CopyTree(testutil::RustFixtures(), dir_->path() + "/bin");
    // "rustc 1.63.0 (4b91a6ea7 2022-08-08)"
    std::string v = testutil::Capture("rustc --version");
    auto sp = v.find(' ');
    // In the sample above the first blank is at 5 and the next at 12, so 12 - 5 - 1 = 6 characters
    // are taken: "1.63.0". The newline is a second stop for output that ends right after the
    // version.
    version_ = v.substr(sp + 1, v.find_first_of(" \n", sp + 1) - sp - 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "needs rustc, objcopy and python3 (scripts/install-deps.sh)";
    ASSERT_TRUE(built_) << "the fixture script failed";
  }
  static std::vector<Finding> crates() {
    return {{.Name = "hello", .Version = "0.1.0", .PURL = "pkg:cargo/hello@0.1.0"},
            {.Name = "serde", .Version = "1.0.197", .PURL = "pkg:cargo/serde@1.0.197"},
            {.Name = "cc", .Version = "1.0.83", .PURL = "pkg:cargo/cc@1.0.83"}};
  }
  // The compiler's version is a qualifier, never the Version of the finding. With withVersion
  // false the package URL is expected to be empty, as the collector sets no type without a
  // version.
  static Finding exe(const std::string& name, bool withVersion = true) {
    return {.Name = name, .PURL = withVersion ? "pkg:generic/" + name + "?rust_toolchain=" + version_ : "",
            .Type = "application"};
  }
  static std::vector<Finding> plus(Finding first, const std::vector<Finding>& rest) {
    std::vector<Finding> out{std::move(first)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }

  static inline testutil::TempDir* dir_ = nullptr;
  static inline bool built_ = false;
  static inline std::string version_;
};

// The compiler version and the dependency list are found independently, so the cases cover both
// together and each one alone. A list that can't be read costs only the crates, not the
// executable. No case sets Logs, so the Debug lines of these failures are not compared.
TEST_F(RustExecutables, Catalog) {
  const std::string root = dir_->path();
  ExpectCatalog(NewPackageCollector, kTopic,
                {
                    {.Name = "dependency list", .Root = root, .Paths = {"/bin/audited"}, .Want = plus(exe("audited"), crates())},
                    {.Name = "older section name",
                     .Root = root,
                     .Paths = {"/bin/audited-old"},
                     .Want = plus(exe("audited-old"), crates())},
                    {.Name = "plain rustc build: the executable alone",
                     .Root = root,
                     .Paths = {"/bin/plain"},
                     .Want = {exe("plain")}},
                    {.Name = "list not compressed: the executable alone",
                     .Root = root,
                     .Paths = {"/bin/audited-raw"},
                     .Want = {exe("audited-raw")}},
                    {.Name = "list without compiler version: no executable package URL",
                     .Root = root,
                     .Paths = {"/bin/nocompiler"},
                     .Want = plus(exe("nocompiler", false), crates())},
                });
}

TEST_F(RustExecutables, PropertiesAndHash) {
  auto found = ExpectCatalog(NewPackageCollector(), kTopic,
                             {.Name = "audited", .Root = dir_->path(), .Paths = {"/bin/audited"},
                              .Want = plus(exe("audited"), crates())});
  // The executable and its three crates; the indexes below rely on this count.
  ASSERT_EQ(found.size(), 4u);
  std::string sum = testutil::Capture("sha256sum " + testutil::ShellQuote(dir_->path() + "/bin/audited"));
  ASSERT_EQ(found[0]->GetHashes().size(), 1u);
  EXPECT_EQ(found[0]->GetHashes()[0].Value, sum.substr(0, 64));
  // Only the executable has a hash; a crate is known from the list alone, with no file of its own
  // to hash.
  EXPECT_TRUE(found[1]->GetHashes().empty());
  for (const auto& f : found) EXPECT_EQ(f->GetProperties().front().Name, properties::Prefixed("source_path"));
}

TEST(RustBinaryCollector, NothingToReport) {
  // Two different ways to nothing: the script opens but shows neither version nor crates, while
  // the missing file already fails to open, which is logged with its path.
  ExpectCatalog(NewPackageCollector, kTopic,
                {{.Name = "neither compiler nor list",
                  .Files = {{"/bin/script", "#!/bin/sh\n"}},
                  .Paths = {"/bin/script"},
                  .Want = {}},
                 {.Name = "missing file",
                  .Paths = {"/bin/missing"},
                  .Want = {},
                  .Logs = Logs{"D:error processing file: /bin/missing - open /bin/missing: no such file or directory"}}});
}

TEST(RustBinaryCollector, VersionFromContent) {
  // The length is given because the text starts with NUL bytes, where a plain C string would end:
  // 2 NULs, 45 characters and a last NUL make 48. The file can't be parsed as an executable, so
  // the version can come only from the search of its bytes.
  ExpectCatalog(NewPackageCollector, kTopic,
                {{.Name = "a compiler version in the bytes of a non-executable",
                  .Files = {{"/bin/tool", std::string("\0\0rustc version 1.77.0-nightly (abc 2024-01-01)\0", 48)}},
                  .Paths = {"/bin/tool"},
                  .Want = {{.Name = "tool", .PURL = "pkg:generic/tool?rust_toolchain=1.77.0-nightly", .Type = "application"}}}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::binaries::rustBinaryCollector

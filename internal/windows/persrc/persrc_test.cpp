/*
 * Checks how version information is found in a PE image and how failures are worded. Two tests go
 * through a Target of in-memory files and ConfigReaderOf, which also lets them count the handles
 * left open; three others hand the bytes of a built image straight to ParseVersionInfoFromBinary.
 * PEWith and Block build those images, and the major number given to Block shows in the result
 * which resource was chosen.
 */
#include "internal/windows/persrc/persrc.h"

#include <gtest/gtest.h>

#include "internal/windows/windowstest/memfs.h"
#include "internal/windows/windowstest/pewriter.h"

namespace kestrix::windows::persrc {
namespace {

using namespace windowstest;

// A target with a configuration and files held in memory.
struct Target {
  MemFS files;
  std::shared_ptr<const config::Config> GetConfig() const { return std::make_shared<config::Config>(); }
  Result<std::unique_ptr<File>> Open(const std::string& p) { return files.Open(p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) { return files.ReadDir(p); }
};

TEST(PEVersion, FileAndProductVersions) {
  Target t;
  VersionSpec spec;
  spec.file = {1, 2, 3, 4};
  spec.product = {5, 6, 7, 8};
  t.files.Add("/app.exe", BuildPEWithVersion(spec));
  auto reader = ConfigReaderOf(t);
  EXPECT_EQ(*ParseFileVersion(*reader, "/app.exe"), "1.2.3.4");
  EXPECT_EQ(*ParseProductVersion(*reader, "/app.exe"), "5.6.7.8");
  // Zero shows that the handles opened by both calls above were closed again.
  EXPECT_EQ(t.files.OpenFiles(), 0);
}

TEST(PEVersion, NotAPEFile) {
  Target t;
  // 200 bytes are more than the 64 of a DOS header, so the signature fails here and not a short
  // read.
  t.files.Add("/notes.txt", std::string(200, 'x'));
  auto reader = ConfigReaderOf(t);
  auto v = ParseFileVersion(*reader, "/notes.txt");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Message(), "failed to initialize resource directory parser: not a PE file: pe: not a DOS executable");
  EXPECT_EQ(t.files.OpenFiles(), 0);
  auto missing = GetVersionInfo(*reader, "/absent.exe");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
}

std::string PEWith(std::vector<PEResource> resources) {
  PESpec spec;
  spec.resources = std::move(resources);
  return BuildPE(spec).bytes;
}

std::string Block(std::uint16_t major) {
  VersionSpec s;
  s.file = {major, 0, 0, 0};
  return BuildVersionInfo(s);
}

TEST(PEVersion, ChoosesTheFirstVersionResourceNamedOne) {
  // Both paths begin with int(16)/int(1) and differ only in language. The 1031 block comes first,
  // so major 7 must win over 9.
  std::string pe = PEWith({{{RID(16), RID(1), RID(1031)}, Block(7)}, {{RID(16), RID(1), RID(1033)}, Block(9)}});
  ViewReaderAt r(pe);
  auto vi = ParseVersionInfoFromBinary(r);
  ASSERT_TRUE(vi.ok()) << vi.error().Message();
  EXPECT_EQ(vi->FixedFileInfo.GetFileVersion(), "7.0.0.0");
}

TEST(PEVersion, OtherNamesAreNotTheVersionResource) {
  // Name 10 matters because the text int(16)/int(10) itself starts with int(16)/int(1); a match on
  // characters alone, without the separator, would take it.
  std::string pe = PEWith({{{RID(16), RID(2), RID(1033)}, Block(7)}, {{RID(16), RID(10), RID(1033)}, Block(8)}});
  ViewReaderAt r(pe);
  auto vi = ParseVersionInfoFromBinary(r);
  ASSERT_FALSE(vi.ok());
  EXPECT_EQ(vi.error().Message(),
            "failed to get version info resource path: version info not found in resource section list: "
            "[int(16)/int(2)/int(1033) int(16)/int(10)/int(1033)]");
}

TEST(PEVersion, BrokenBlockIsReported) {
  std::string pe = PEWith({{{RID(16), RID(1), RID(1033)}, "garbage"}});
  ViewReaderAt r(pe);
  auto vi = ParseVersionInfoFromBinary(r);
  ASSERT_FALSE(vi.ok());
  EXPECT_TRUE(vi.error().Message().starts_with("failed to parse version info: ")) << vi.error().Message();
}

TEST(PEVersion, PrefixIsBuiltFromTheVersionKeys) { EXPECT_EQ(VersionPathPrefix(), "int(16)/int(1)"); }

}  // namespace
}  // namespace kestrix::windows::persrc

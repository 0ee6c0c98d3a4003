#include "internal/analyzers/filescanners/binaries/binaries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/artifacts/hostfs.h"

namespace kestrix::analyzers::filescanners::binaries {
namespace {

using packageCollectors::os::testartifact::NewTestArtifact;
using packageCollectors::os::testartifact::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kFixtures = std::string(KX_SOURCE_DIR) + "/../shared/fixtures";
const std::string kGoMarker = std::string("\xff Go buildinf:", 14);

std::string readHost(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FileScanner newScanner() {
  return FileScanner("binaries", {"binary", "pkg-scanner"}, "Scans compiled Rust and Go binaries for package dependencies");
}

TEST(Candidates, SharedLibraryNames) {
  EXPECT_TRUE(isSharedLibrary("libssl.so.3"));
  EXPECT_TRUE(isSharedLibrary("libfoo.so"));
  EXPECT_TRUE(isSharedLibrary("libfoo.so.txt"));
  EXPECT_TRUE(isSharedLibrary(".so"));
  EXPECT_FALSE(isSharedLibrary("so"));
  EXPECT_FALSE(isSharedLibrary("libfoo.sox"));
}

TEST(Candidates, ExecutableMagic) {
  struct Case {
    std::string head;
    bool want;
  };
  const std::vector<Case> cases = {
      {std::string("\x7f" "ELF", 4), true},
      {std::string("MZ\0\0", 4), true},
      {std::string("\xfe\xed\xfa\xce", 4), true},
      {std::string("\xcf\xfa\xed\xfe", 4), true},
      {std::string("\xca\xfe\xba\xbe", 4), true},
      {std::string("#!/b", 4), false},
      {std::string("\0\0\0\0", 4), false},
  };
  for (const auto& c : cases) {
    unsigned char h[4];
    for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(c.head[i]);
    EXPECT_EQ(isExecutableMagic(h), c.want) << c.head;
  }
}

TEST(ContainsMultipleBytes, FindsPatternsSpanningChunks) {
  TempTree t;
  // The Go marker straddles the first chunk boundary; the Rust marker is absent.
  std::string data(131072 - 5, 'x');
  data += kGoMarker;
  data += std::string(1000, 'y');
  std::string host = t.Write("/f", data);
  auto f = artifacts::OpenHostFile(host);
  ASSERT_TRUE(f.ok());
  (void)(*f)->Seek(100, SEEK_SET);  // the search starts at 0 whatever the offset
  auto flags = ContainsMultipleBytes(**f, {"/rustc/", kGoMarker});
  ASSERT_TRUE(flags.ok());
  EXPECT_THAT(*flags, ElementsAre(false, true));
}

TEST(Scan, PublishesRustBeforeGoAndSkipsWhatIsNoExecutable) {
  TempTree t;
  const std::string go = readHost(kFixtures + "/go-binaries/test.elf");
  const std::string rust = readHost(kFixtures + "/rust-binaries/test.elf");
  if (go.empty() || rust.empty()) GTEST_SKIP() << "shared executable fixtures are missing";
  t.Write("/bin/gotool", go, 0755);
  t.Write("/bin/gotool-noexec", go, 0644);  // no extension, no execute bit: never opened
  t.Write("/lib/librs.so", rust, 0644);     // a shared library needs no execute bit
  t.Write("/bin/script", "#!/bin/sh\necho /rustc/\n", 0755);
  t.Write("/bin/tool.EXE", go, 0755);       // upper-case extension: not a candidate
  t.Write("/bin/run", "MZ", 0755);          // executable by its first bytes, but no marker
  t.Write("/bin/both", std::string("\x7f" "ELF", 4) + "/rustc/" + kGoMarker, 0755);
  auto a = NewTestArtifact(t.Root());
  a->WalkRoot();
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {{"k", "v"}});
  auto ev = a->Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].Topic, "EventNameFoundRustBinary");
  EXPECT_THAT(ev[0].Paths, ElementsAre("/bin/both", "/lib/librs.so"));
  EXPECT_EQ(ev[1].Topic, "EventNameFoundGoBinary");
  EXPECT_THAT(ev[1].Paths, ElementsAre("/bin/both", "/bin/gotool"));
  EXPECT_EQ(ev[1].Props, artifacts::PropertyList({{"k", "v"}}));
}

TEST(Scan, NothingFoundPublishesNothing) {
  TempTree t;
  t.Write("/bin/run", "MZ", 0755);
  t.Write("/etc/conf.txt", "/rustc/", 0755);
  auto a = NewTestArtifact(t.Root());
  a->WalkRoot();
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {});
  EXPECT_THAT(a->Events(), IsEmpty());
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::binaries

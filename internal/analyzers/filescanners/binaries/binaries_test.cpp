#include "internal/analyzers/filescanners/binaries/binaries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/artifacts/hostfs.h"
#include "internal/common/hash.h"
#include "internal/fileutils/knowndigests.h"
#include "internal/testutil/files.h"
#include "internal/testutil/fixtures.h"
#include "internal/testutil/process.h"

namespace kestrix::analyzers::filescanners::binaries {
namespace {

using packageCollectors::os::testartifact::NewTestArtifact;
using packageCollectors::os::testartifact::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kGoMarker = std::string("\xff Go buildinf:", 14);

// Executables of testdata/make-executables.sh: a Go program built with
// Debian's golang-go, and a C program carrying the "/rustc/" source paths
// that rustc-built programs keep for their panic messages.
struct Executables {
  std::string go, rust, why;
};

const Executables& BuiltExecutables() {
  static const Executables built = [] {
    Executables e;
    if (!testutil::HaveTool("go")) {
      e.why = "go (Debian golang-go) is not installed";
      return e;
    }
    if (!testutil::HaveTool("cc")) {
      e.why = "cc (Debian build-essential) is not installed";
      return e;
    }
    const std::string dir =
        testutil::SharedFixture("scanner-executables", KX_TESTDATA_DIR "/make-executables.sh", {testutil::GoBuildCache()},
                                {"go version", "cc --version"});
    if (dir.empty()) {
      e.why = "the fixture script failed";
    } else {
      e.go = testutil::Slurp(dir + "/hello");
      e.rust = testutil::Slurp(dir + "/rs");
    }
    return e;
  }();
  return built;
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

// Counts what the scanner opens.
class CountingArtifact : public packageCollectors::os::testartifact::TestArtifact {
 public:
  using TestArtifact::TestArtifact;
  Result<std::unique_ptr<artifacts::File>> Open(const std::string& path) override {
    opened.push_back(path);
    return TestArtifact::Open(path);
  }
  std::vector<std::string> opened;
};

TEST(Scan, DirectoriesAreNeverOpened) {
  TempTree t;
  t.MkDir("/usr/bin/subdir");
  t.MkDir("/usr/lib/libdir.so.d");
  t.Write("/usr/bin/tool", std::string("\x7f" "ELF", 4) + kGoMarker, 0755);
  auto a = std::make_shared<CountingArtifact>(t.Root());
  a->WalkRoot();
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {});
  EXPECT_THAT(a->opened, ElementsAre("/usr/bin/tool"));
}

TEST(Scan, PublishesRustBeforeGoAndSkipsWhatIsNoExecutable) {
  TempTree t;
  const Executables& built = BuiltExecutables();
  if (built.go.empty()) GTEST_SKIP() << built.why;
  const std::string& go = built.go;
  const std::string& rust = built.rust;
  ASSERT_NE(go.find(kGoMarker), std::string::npos) << "the Go build carries no build information";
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

// The first bytes of an ELF executable that Go's linker made: the ELF
// magic, then its build note (owner size 4, the ID's size, type 4, "Go").
std::string goNoteHead() {
  std::string h = std::string("\x7f" "ELF", 4) + std::string(3996, '\0');
  h += std::string("\x04\0\0\0\x53\0\0\0\x04\0\0\0Go\0\0", 16);
  return h + "the build id";
}

TEST(Candidates, GoBuildNote) {
  EXPECT_TRUE(hasGoBuildNote(goNoteHead()));
  // The note's type and owner without an owner size of 4 before them.
  std::string other = goNoteHead();
  other[4000] = '\x05';
  EXPECT_FALSE(hasGoBuildNote(other));
  // Past the first 16 KiB it is not looked for.
  EXPECT_FALSE(hasGoBuildNote(std::string(16 << 10, 'x') + goNoteHead()));
  EXPECT_FALSE(hasGoBuildNote(std::string("\x04\0\0\0Go\0\0", 8)));
  const Executables& built = BuiltExecutables();
  if (built.go.empty()) GTEST_SKIP() << built.why;
  EXPECT_TRUE(hasGoBuildNote(built.go));
  EXPECT_FALSE(hasGoBuildNote(built.rust));
}

std::optional<std::string> keptSum(const std::string& host) {
  auto info = kestrix::Stat(host);
  if (!info.ok()) return std::nullopt;
  auto key = fileutils::ContentsKeyOf(*info);
  return key ? fileutils::KnownSHA256(*key) : std::nullopt;
}

// The links of one file are read once; every name is published.
TEST(Scan, HardLinksAreReadOnce) {
  TempTree t;
  const std::string first = t.Write("/usr/lib/dri/iris_dri.so", std::string("\x7f" "ELF", 4) + kGoMarker);
  t.MkDir("/usr/lib/other");
  for (const char* name : {"/usr/lib/dri/radeonsi_dri.so", "/usr/lib/other/zink_dri.so"}) {
    ASSERT_EQ(::link(first.c_str(), (t.Root() + name).c_str()), 0);
  }
  t.Write("/usr/lib/dri/single.so", std::string("\x7f" "ELF", 4) + "/rustc/");
  auto a = std::make_shared<CountingArtifact>(t.Root());
  a->WalkRoot();
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {});
  EXPECT_EQ(a->opened.size(), 2u);
  auto ev = a->Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_THAT(ev[0].Paths, ElementsAre("/usr/lib/dri/single.so"));
  EXPECT_THAT(ev[1].Paths,
              ElementsAre("/usr/lib/dri/iris_dri.so", "/usr/lib/dri/radeonsi_dri.so", "/usr/lib/other/zink_dri.so"));
}

// A Go executable (by its build note) is hashed as the search reads it, and
// the sum is kept for the collector under its contents; others are not.
TEST(Scan, KeepsTheSumOfGoExecutablesItReadWhole) {
  TempTree t;
  // Both markers in the first chunk of the second file: the search alone
  // would stop there, the hash reads on to the end.
  std::string go = goNoteHead() + kGoMarker + std::string(300000, 'g') + "end";
  std::string both = goNoteHead() + kGoMarker + "/rustc/" + std::string(300000, 'b') + "end";
  std::string plain = std::string("\x7f" "ELF", 4) + kGoMarker + std::string(1000, 'p');
  const std::string goHost = t.Write("/bin/go", go, 0755);
  const std::string bothHost = t.Write("/bin/both", both, 0755);
  const std::string plainHost = t.Write("/bin/plain", plain, 0755);
  auto a = NewTestArtifact(t.Root());
  a->WalkRoot();
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {});
  ASSERT_EQ(a->Events().size(), 2u);
  EXPECT_EQ(keptSum(goHost), Hex(SHA256(go)));
  EXPECT_EQ(keptSum(bothHost), Hex(SHA256(both)));
  EXPECT_EQ(keptSum(plainHost), std::nullopt);
  // Rewritten with contents of the same size: the kept sum is not theirs
  // (the inode's change time moves, at the file system's clock tick).
  const auto before = kestrix::Stat(goHost).value().ChangeTimeNs;
  std::string changed = go;
  changed.back() = 'E';
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    testutil::WriteFile(goHost, changed);
  } while (kestrix::Stat(goHost).value().ChangeTimeNs == before && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(keptSum(goHost), std::nullopt);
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

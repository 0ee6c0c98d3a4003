/*
 * Exercises the directory artifact through its public steps on real files in a temporary
 * directory. Each test gets its own tree, captured log and configuration from the fixture, then
 * runs as many of Init, PreProcess, Analyze, PostProcess and EncodeFindings as it needs, in that
 * order. Error texts are compared in full, so a change of wording or of error kind shows up here.
 * The two tests that need a real tar archive build it with the system's tar command and are
 * skipped if that fails.
 */
#include "internal/artifacts/directory/directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/analyzers/registry/registry.h"
#include "internal/artifacts/pluginread.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/packageurl/packageurl.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts::directory {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using quietLogger = testutil::LogCapture;

// Holds one temporary tree, a log capture and a configuration that targets the tree. The
// configuration is shared with the artifact by pointer, so a test can change cfg_ even after Init
// and the artifact sees the change.
class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::MakeTempDir("kx-directory-");
    log_ = std::make_shared<quietLogger>();
    logger::SetLogger(log_);
    cfg_ = std::make_shared<config::Config>();
    cfg_->PathToInputArtifact = dir_;
  }
  void TearDown() override {
    // The logger is global, so the capture is taken out again before the next test.
    logger::SetLogger(nullptr);
    testutil::RemoveTree(dir_);
  }
  // Takes a path relative to the temporary tree and returns the full one, the form in which
  // GetFileList and ReadFile use it.
  std::string Write(const std::string& rel, const std::string& content) {
    std::string p = dir_ + "/" + rel;
    testutil::WriteFile(p, content);
    return p;
  }
  // Gives a new artifact that has not been initialised; tests that loop over targets make one per
  // round so that no file list or unpacked directory carries over.
  std::shared_ptr<ArtifactDirectory> Make() {
    return std::make_shared<ArtifactDirectory>(analyzers::registry::NewAnalyzerRegistry(), NewEventBus(),
                                               systeminfo::NewDefaultSystemInfo());
  }
  std::string dir_;
  std::shared_ptr<quietLogger> log_;
  std::shared_ptr<config::Config> cfg_;
};

// The scanner selection is left at its default, so Init gets past that check and stops at the
// empty path.
TEST_F(Directory, EmptyTargetPathIsRefused) {
  auto a = Make();
  cfg_->PathToInputArtifact = "";
  Error err = a->Init(*Context::Background(), cfg_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "[InvalidClientConfig]: expected target directory but have empty string");
}

// The target is valid here, so the error can only come from selecting scanners. It must carry the
// client configuration kind, with the registry's own message kept behind it.
TEST_F(Directory, ScannerSelectionFailureIsInvalidClientConfig) {
  auto a = Make();
  cfg_->SelectedAnalyzers = {"all"};
  Error err = a->Init(*Context::Background(), cfg_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "[InvalidClientConfig]: invalid scanner provided: 'all' - check your spelling and try again");
}

// The root itself is part of the list, along with the subdirectory and the file. The link is left
// out although it points at a listed file.
TEST_F(Directory, WalkListsDirectoriesAndFilesButNoLinks) {
  std::string f = Write("sub/app.txt", "x");
  std::filesystem::create_symlink(f, dir_ + "/link");
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  EXPECT_THAT(a->GetFileList(), UnorderedElementsAre(dir_, dir_ + "/sub", f));
  EXPECT_THAT(log_->Infos(), ::testing::Contains("walking the artifact"));
  EXPECT_EQ(a->GetOSName(), "unknown");
  EXPECT_TRUE(a->GetEnvVars().empty());
}

// The second path ends like an archive but must fail in the same way: the target check comes
// before the archive branch, so the error is a traversal failure and not an unpack failure.
TEST_F(Directory, ATargetThatCannotBeReadFailsTheScan) {
  struct Case {
    std::string path, cause;
  } cases[] = {{dir_ + "/nonexistent", "stat " + dir_ + "/nonexistent: no such file or directory"},
               {dir_ + "/nonexistent.tar.gz", "stat " + dir_ + "/nonexistent.tar.gz: no such file or directory"}};
  for (const auto& c : cases) {
    cfg_->PathToInputArtifact = c.path;
    auto a = Make();
    ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
    Error err = a->PreProcess(*Context::Background());
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.Message(), "[ArtifactTraversalFailed]: failed to traverse directory: " + c.cause);
  }
}

// The root link is followed but keeps its own name in the listed paths, which start with "/link"
// and not "/tree". The inner link appears in neither list.
TEST_F(Directory, ATargetGivenAsALinkIsFollowedLinksBelowItAreNot) {
  std::string f = Write("tree/sub/app.txt", "x");
  std::filesystem::create_directory_symlink(dir_ + "/tree/sub", dir_ + "/tree/inner-link");
  std::filesystem::create_directory_symlink(dir_ + "/tree", dir_ + "/link");
  // The trailing slash must make no difference: both spellings list the same paths, without a
  // doubled slash.
  for (const std::string& p : {dir_ + "/link", dir_ + "/link/"}) {
    cfg_->PathToInputArtifact = p;
    auto a = Make();
    ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
    ASSERT_FALSE(a->PreProcess(*Context::Background())) << p;
    EXPECT_THAT(a->GetFileList(), UnorderedElementsAre(dir_ + "/link", dir_ + "/link/sub", dir_ + "/link/sub/app.txt"))
        << p;
  }
}

// A skipped directory disappears together with its contents.
TEST_F(Directory, SkippedFilesApply) {
  Write("keep/a", "x");
  Write("skip/b", "x");
  cfg_->SkippedFiles = {dir_ + "/skip"};
  // The suffix matches "keep/a", yet the file is expected in the list: PreProcess does not hand
  // ExcludeSuffixes to the walker.
  cfg_->ExcludeSuffixes = {"a"};
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  EXPECT_THAT(a->GetFileList(), UnorderedElementsAre(dir_, dir_ + "/keep", dir_ + "/keep/a"));
}

// A regular file that is no archive is walked as a one-file root by both
// kinds (through a link, the file itself is listed); a compressed format
// that is not unpacked is refused, since walking it would list nothing of
// what it holds.
TEST_F(Directory, SingleFileThatIsNoArchiveIsOneFileRoot) {
  std::string f = Write("notes.txt", "plain text");
  std::string link = dir_ + "/notes-link";
  std::filesystem::create_symlink(f, link);
  for (auto kind : {sbomclient::kDirectory, sbomclient::kArchive}) {
    for (const std::string& target : {f, link}) {
      SCOPED_TRACE(target);
      cfg_->PathToInputArtifact = target;
      cfg_->ResourceType = kind;
      auto a = Make();
      ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
      ASSERT_FALSE(a->PreProcess(*Context::Background()));
      // The link target also lists f, because PreProcess swaps the link for its real path.
      // realpath resolves every component, so this holds only while dir_ itself contains no link.
      EXPECT_THAT(a->GetFileList(), ::testing::ElementsAre(f));
      EXPECT_EQ(*a->ReadFile(f), "plain text");
    }
  }
  // The literal is split so that the hex escape does not take in the 7, and the length 6 keeps the
  // NUL that ends the signature. The 64 filler bytes are never decoded.
  std::string xz = Write("app.tar.xz", std::string("\xFD" "7zXZ\0\0", 6) + std::string(64, 'x'));
  struct Case {
    sbomclient::ResourceType kind;
    std::string want;
  } cases[] = {
      {sbomclient::kDirectory, "[ArtifactTraversalFailed]: failed to traverse directory: " + xz +
                                   " is a regular file of type application/x-xz, not a directory or a "
                                   "supported archive"},
      {sbomclient::kArchive, "[UnpackArchiveFailed]: " + xz + ": unsupported mime type: application/x-xz"},
  };
  // The same file is refused for both kinds with different errors. The file list stays empty
  // because PreProcess returns before the walk.
  for (const auto& c : cases) {
    cfg_->PathToInputArtifact = xz;
    cfg_->ResourceType = c.kind;
    auto a = Make();
    ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
    Error err = a->PreProcess(*Context::Background());
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_THAT(a->GetFileList(), ::testing::IsEmpty());
  }
}

// Pipes and devices are refused before they are opened: nothing is read.
TEST_F(Directory, PipesAndDevicesAreRefusedUnread) {
  std::string fifo = dir_ + "/fifo";
  // Only the owner can open the pipe, and nobody holds its write end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (auto kind : {sbomclient::kDirectory, sbomclient::kArchive}) {
    // The two stand for different ways to hang: a blocking open of the pipe waits for a writer,
    // and reading /dev/zero to its end never finishes. Both resource kinds must give the same
    // traversal error.
    for (const auto& [path, what] : {std::pair{fifo, std::string("a named pipe")},
                                     std::pair{std::string("/dev/zero"), std::string("a character device")}}) {
      cfg_->PathToInputArtifact = path;
      cfg_->ResourceType = kind;
      auto a = Make();
      ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
      // A read of the pipe would block this test: it has no writer.
      Error err = a->PreProcess(*Context::Background());
      EXPECT_EQ(err.Message(), "[ArtifactTraversalFailed]: failed to traverse directory: " + path + " is " + what +
                                   ", not a directory or an archive");
    }
  }
}

// Init is enough here, since the read roots come from the configuration and not from the file
// list. The cases cover plain files, links inside and out of the root, a missing file, a directory
// and the size limit.
TEST_F(Directory, ReadFileRules) {
  std::string f = Write("f", "12345");
  std::filesystem::create_symlink(f, dir_ + "/link");
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));

  EXPECT_EQ(*a->ReadFile(f), "12345");

  // This link holds the full host path of f. Resolved from the root of the target, that path names
  // nothing, so the read gives empty text and a debug line instead of an error.
  auto viaLink = a->ReadFile(dir_ + "/link");
  ASSERT_THAT(viaLink, IsOk());
  EXPECT_EQ(*viaLink, "");
  EXPECT_THAT(log_->Debugs(), ::testing::Contains("file has symlink - ReadFile() skipped"));

  // Links are resolved inside the target's root, as its own system sees
  // them (an absolute target starts at the root), and never leave it.
  testutil::WriteFile(dir_ + "-outside", "secret");
  std::filesystem::create_symlink("f", dir_ + "/rel");
  // The absolute target "/f" counts from the root of the scanned tree, so it leads to dir_ + "/f".
  std::filesystem::create_symlink("/f", dir_ + "/abs");
  std::filesystem::create_symlink("../" + std::filesystem::path(dir_).filename().string() + "-outside",
                                  dir_ + "/escape");
  struct Case {
    std::string link, want;
  } links[] = {{"/rel", "12345"}, {"/abs", "12345"}, {"/escape", ""}};
  for (const auto& c : links) {
    auto r = a->ReadFile(dir_ + c.link);
    ASSERT_TRUE(r.ok()) << c.link << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.link;
    auto f = a->Open(dir_ + c.link);
    // The two calls differ for a link that leads out of the tree: ReadFile succeeds with empty
    // text, while Open reports that the file does not exist.
    if (c.want.empty()) {
      EXPECT_THAT(f, ::kestrix::testutil::ErrorIs(ErrNotExist())) << c.link;
      continue;
    }
    ASSERT_TRUE(f.ok()) << c.link << ": " << f.error().Message();
    char buf[16];
    auto n = (*f)->Read(buf, sizeof buf);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(std::string(buf, *n), c.want) << c.link;
  }
  // TearDown removes only dir_, and this file lies beside it.
  std::filesystem::remove(dir_ + "-outside");

  // A missing file must stay recognisable as ErrNotExist and must not get the prefix used for
  // failed reads.
  auto missing = a->ReadFile(dir_ + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  EXPECT_THAT(missing.error().Message(), ::testing::Not(HasSubstr("failed to read the whole file")));

  // A directory does get that prefix, since it exists but cannot be read as a file.
  auto ofDir = a->ReadFile(dir_);
  ASSERT_FALSE(ofDir.ok());
  EXPECT_THAT(ofDir.error().Message(), HasSubstr("failed to read the whole file: " + dir_ + ", "));

  // Set after Init, and it works because the artifact holds the same configuration object. The
  // file has 5 bytes, over the limit of 4, so the result is empty text and no error.
  cfg_->MaxReadFileBytes = 4;
  auto capped = a->ReadFile(f);
  ASSERT_THAT(capped, IsOk());
  EXPECT_EQ(*capped, "");
}

TEST_F(Directory, ScanRootsAndPluginReads) {
  auto a = Make();
  // Before Init there is no configuration, so there are no roots.
  EXPECT_TRUE(a->ScanRoots().empty());
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  EXPECT_THAT(a->ScanRoots(), ElementsAre(dir_));
  Write("in.txt", "x");
  // The pair holds the path to read and whether the read is allowed; a refusal comes with an empty
  // path.
  auto inside = PluginReadAllowed(*a, dir_ + "/in.txt");
  EXPECT_TRUE(inside.second);
  EXPECT_EQ(inside.first, dir_ + "/in.txt");
  auto outside = PluginReadAllowed(*a, "/etc/hostname");
  EXPECT_FALSE(outside.second);
  EXPECT_EQ(outside.first, "");
}

// Pushing the same finding twice keeps two entries and pushing an empty list adds none, so the
// count is 2. Only PostProcess reduces it to 1.
TEST_F(Directory, DuplicatesKeptUntilPostProcess) {
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  auto p = findingFactory::NewPackageFinding("six", "library");
  p->SetPURL(packageurl::NewPackageURL("pypi", "", "six", "1.16.0"));
  p->AppendSourcePathProperty("/src/requirements.txt");
  a->PushPackageFinding({p});
  a->PushPackageFinding({p});
  a->PushPackageFinding({});
  EXPECT_EQ(a->GetPackageFindings().size(), 2u);
  ASSERT_FALSE(a->PostProcess(*Context::Background()));
  EXPECT_EQ(a->GetPackageFindings().size(), 1u);
}

// Calls the rewrite directly with made-up paths, so no archive or file has to exist.
TEST_F(Directory, ArchiveSourcePathsPointIntoTheArchive) {
  const std::string sp = properties::Prefixed("source_path");
  auto top = findingFactory::NewPackageFinding("x", "library");
  // Both properties hold the same path; only the one named source_path may change.
  top->AppendComponentProperty({{sp, "/tmp/app.zip/lib/x.jar"}, {"other", "/tmp/app.zip/lib/x.jar"}});
  auto elsewhere = findingFactory::NewPackageFinding("y", "library");
  // This path does not contain the unpacked directory and must stay as it is.
  elsewhere->AppendComponentProperty({{sp, "/opt/y.jar"}});
  auto nested = findingFactory::NewPackageFinding("z", "library");
  nested->AppendComponentProperty({{sp, "/tmp/app.zip/lib/z.jar"}});
  // The nested finding would match, but the rewrite visits only the findings it is given and does
  // not descend into nested ones.
  top->AppendNestedPackage({nested});
  rewriteArchiveSourcePaths({top, elsewhere}, "/data/app.zip", "/tmp/app.zip");
  EXPECT_THAT(top->GetProperties(), ElementsAre(properties::Property{sp, "/data/app.zip/lib/x.jar"},
                                                properties::Property{"other", "/tmp/app.zip/lib/x.jar"}));
  EXPECT_EQ(elsewhere->GetPropertyValue(sp), "/opt/y.jar");
  EXPECT_EQ(nested->GetPropertyValue(sp), "/tmp/app.zip/lib/z.jar");
}

// Runs every step in order on an empty directory. With nothing found, the document has no
// component list, and with no archive its subject has no hashes.
TEST_F(Directory, PlainDirectoryDocument) {
  auto a = Make();
  cfg_->ResourceType = 4;
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  ASSERT_FALSE(a->Analyze(*Context::Background()));
  ASSERT_FALSE(a->PostProcess(*Context::Background()));
  auto stream = a->EncodeFindings();
  ASSERT_TRUE(stream.ok()) << stream.error().Message();
  std::string text((std::istreambuf_iterator<char>(**stream)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text);
  // A reference is enough here because doc outlives it.
  const auto& subject = doc["metadata"]["component"];
  EXPECT_EQ(subject["name"], dir_);
  EXPECT_EQ(subject["type"], "file");
  EXPECT_EQ(subject["bom-ref"], "comp-1");
  EXPECT_FALSE(subject.contains("hashes"));
  EXPECT_FALSE(doc.contains("components"));
}

TEST_F(Directory, ArchiveIsUnpackedWalkedAndRemoved) {
  Write("src/lib/app.txt", "hello");
  std::string tarPath = dir_ + "/app.tar";
  // With -C the entries are stored as "lib/...", without the temporary path, so the file must
  // appear as "lib/app.txt" below the unpacked root.
  std::string cmd = "tar -C " + dir_ + "/src -cf " + tarPath + " lib 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tar is not installed";
  cfg_->PathToInputArtifact = tarPath;
  cfg_->ResourceType = 6;
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  auto roots = a->ScanRoots();
  // The archive comes first and the unpacked directory second; the rest of the test takes the
  // temporary path from that position.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], tarPath);
  const std::string unpacked = roots[1];
  EXPECT_THAT(a->GetFileList(), ::testing::Contains(unpacked + "/lib/app.txt"));
  EXPECT_EQ(*a->ReadFile(unpacked + "/lib/app.txt"), "hello");

  auto p = findingFactory::NewPackageFinding("app", "library");
  // The finding is given the temporary path, as a scanner reading the unpacked tree would report
  // it. After PostProcess it must name the archive instead.
  p->AppendSourcePathProperty(unpacked + "/lib/app.txt");
  a->PushPackageFinding({p});
  ASSERT_FALSE(a->PostProcess(*Context::Background()));
  EXPECT_EQ(a->GetPackageFindings().at(0)->GetPropertyValue(properties::Prefixed("source_path")),
            tarPath + "/lib/app.txt");

  auto stream = a->EncodeFindings();
  ASSERT_TRUE(stream.ok()) << stream.error().Message();
  std::string text((std::istreambuf_iterator<char>(**stream)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text);
  const auto& subject = doc["metadata"]["component"];
  EXPECT_EQ(subject["mime-type"], "application/x-tar");
  EXPECT_EQ(subject["hashes"][0]["alg"], "SHA-256");
  // A SHA-256 digest has 32 bytes, so 64 hex digits.
  EXPECT_EQ(subject["hashes"][0]["content"].get<std::string>().size(), 64u);
  EXPECT_EQ(subject["properties"][0]["name"], properties::Prefixed("file_size_bytes"));
  EXPECT_EQ(subject["properties"][0]["value"], std::to_string(std::filesystem::file_size(tarPath)));

  // Cleaning up removes the unpacked tree but must leave the user's archive in place.
  a->Exit();
  EXPECT_FALSE(std::filesystem::exists(unpacked));
  EXPECT_TRUE(std::filesystem::exists(tarPath));
}

// The type, hash and size must all be those of the tar file behind the link. Analyze and
// PostProcess are left out, since only the description of the subject is checked.
TEST_F(Directory, ArchiveThroughALinkIsDescribedByTheArchive) {
  Write("src/a.txt", "hello");
  std::string tarPath = dir_ + "/real.tar";
  std::string cmd = "tar -C " + dir_ + "/src -cf " + tarPath + " a.txt 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tar is not installed";
  std::string link = dir_ + "/via-link.tar";
  std::filesystem::create_symlink(tarPath, link);
  cfg_->PathToInputArtifact = link;
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  ASSERT_FALSE(a->PreProcess(*Context::Background()));
  auto stream = a->EncodeFindings();
  ASSERT_THAT(stream, IsOk());
  std::string text((std::istreambuf_iterator<char>(**stream)), std::istreambuf_iterator<char>());
  // Copied with plain auto, because the parsed document is a temporary that ends with this
  // statement.
  auto subject = nlohmann::json::parse(text)["metadata"]["component"];
  // The text has already been read in full, so the unpacked files can go before the checks.
  a->Exit();
  EXPECT_EQ(subject["mime-type"], "application/x-tar");
  EXPECT_EQ(subject["hashes"][0]["content"].get<std::string>().size(), 64u);
  // The link's own length would describe nothing: the archive's size is recorded.
  EXPECT_EQ(subject["properties"][0]["value"], std::to_string(std::filesystem::file_size(tarPath)));
}

// Without Init or PreProcess nothing is queued for removal, so Exit writes its one log line,
// reports no error and leaves the target directory alone.
TEST_F(Directory, ExitOnAFreshArtifactOnlyLogs) {
  auto a = Make();
  a->Exit();
  EXPECT_THAT(log_->Infos(), ElementsAre("cleaning up file system artifacts"));
  EXPECT_TRUE(log_->Errors().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_));
}

TEST_F(Directory, UnreadableSubdirectoryIsSkipped) {
  // Permission bits do not stop root, so the directory would be readable and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory; the command-line test covers this as nobody";
  Write("locked/secret", "x");
  std::filesystem::permissions(dir_ + "/locked", std::filesystem::perms::none);
  auto a = Make();
  ASSERT_FALSE(a->Init(*Context::Background(), cfg_));
  Error err = a->PreProcess(*Context::Background());
  // Restored before the assertions, since a fatal one would leave the test early and TearDown must
  // still be able to empty the directory.
  std::filesystem::permissions(dir_ + "/locked", std::filesystem::perms::owner_all);
  ASSERT_FALSE(err) << err.Message();
  // The locked directory is itself listed, as its parent could be read; only the file inside is
  // missing, and the scan as a whole succeeds.
  EXPECT_THAT(a->GetFileList(), UnorderedElementsAre(dir_, dir_ + "/locked"));
}

}  // namespace
}  // namespace kestrix::artifacts::directory

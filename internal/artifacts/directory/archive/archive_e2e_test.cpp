// Runs the built program on archives the way a user does.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/testutil/archives.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using kestrix::testutil::Capture;
using kestrix::testutil::HaveTool;
using kestrix::testutil::Sh;
using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
// Tests append a property's short name to this, so "file_size_bytes" is looked up under the full
// prefixed name.
const std::string kPrefix = "pelnor:quillan:sbom_generator:";

// Gives the value of the first property with this name. A component with no property list, or with
// no such name in it, gives an empty string, so callers cannot tell a missing property from an
// empty one.
std::string PropertyValue(const nlohmann::json& component, const std::string& name) {
  for (const auto& p : component.value("properties", nlohmann::json::array())) {
    if (p.value("name", "") == name) return p.value("value", "");
  }
  return "";
}

// Each test works in its own dir_, which holds a small source tree to pack and, at a/b, the
// directory the program gets as TMPDIR. Because nothing else writes there, anything found in tmp_
// after a run was left by the program.
class ArchiveRun : public kestrix::testutil::ProgramRun {
 protected:
  ArchiveRun() : ProgramRun("kx-archive-e2e-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    // A skip or fatal failure raised in the base SetUp only returns from that function, so it has
    // to be looked for here before dir_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    tmp_ = dir_ / "a" / "b";  // TMPDIR two levels down, so "../../x" has somewhere to land
    fs::create_directories(tmp_);
    fs::create_directories(dir_ / "src/app/lib");
    std::ofstream(dir_ / "src/app/requirements.txt") << "requests==2.31.0\n";
    std::ofstream(dir_ / "src/app/package-lock.json")
        << R"({"name":"app","version":"1.0.0","lockfileVersion":3,"packages":{"":{"name":"app","version":"1.0.0"},)"
           R"("node_modules/left-pad":{"version":"1.3.0"}}})";
    std::ofstream(dir_ / "src/app/lib/notes.txt") << "notes\n";
  }
  // Runs the program in dir_ with TMPDIR set; gives the exit status.
  int Run(const std::string& args) { return ProgramRun::Run(args, "TMPDIR=" + ShellQuote(tmp_) + " "); }
  // Checks the written document against the schema, then parses it. A failed schema check is not
  // fatal, so the caller's own checks still run; text that is not JSON makes parse throw, which
  // fails the test.
  nlohmann::json Document(const std::string& name) {
    auto path = dir_ / name;
    auto check = kestrix::testutil::Validate(path);
    EXPECT_EQ(check.status, 0) << "schema check of " << name << "\n" << check.err;
    return nlohmann::json::parse(Slurp(path));
  }
  bool TmpIsEmpty() const { return fs::is_empty(tmp_); }

  fs::path tmp_;
};

// Packs the same tree in five ways and checks that the document describes the packed file itself:
// its path, type, hash and size. The cases share out.json, which each successful run writes anew.
TEST_F(ArchiveRun, SubjectOfEveryPackedKind) {
  struct Case {
    std::string file, pack, tool, mime;
  } cases[] = {
      {"app.tar.gz", "tar -C src -czf app.tar.gz app", "tar", "application/gzip"},
      {"app.tar.zst", "tar -C src --zstd -cf app.tar.zst app", "zstd", "application/zstd"},
      {"app.tar.bz2", "tar -C src -cjf app.tar.bz2 app", "bzip2", "application/x-bzip2"},
      {"app.tar", "tar -C src -cf app.tar app", "tar", "application/x-tar"},
      {"app.zip", "cd src && zip -qr ../app.zip app", "zip", "application/zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A missing tool drops only its own case; the others still run.
    if (!HaveTool(c.tool)) {
      std::printf("skipping %s: %s is not installed\n", c.file.c_str(), c.tool.c_str());
      continue;
    }
    ASSERT_EQ(Sh("cd " + ShellQuote(dir_) + " && " + c.pack), 0);
    ASSERT_EQ(Run("archive --path " + c.file + " -q -o out.json"), 0) << Logs();
    auto doc = Document("out.json");
    const auto& subject = doc["metadata"]["component"];
    EXPECT_EQ(subject["type"], "file");
    // The program is given a name relative to dir_, yet the subject carries the absolute path.
    EXPECT_EQ(subject["name"], (dir_ / c.file).string());
    EXPECT_EQ(subject["mime-type"], c.mime);
    // sha256sum prints 64 hex digits followed by the file name, so only the first 64 characters
    // are the hash.
    std::string sum = Capture("sha256sum " + ShellQuote(dir_ / c.file)).substr(0, 64);
    ASSERT_EQ(subject["hashes"].size(), 1u);
    EXPECT_EQ(subject["hashes"][0]["alg"], "SHA-256");
    EXPECT_EQ(subject["hashes"][0]["content"], sum);
    EXPECT_EQ(PropertyValue(subject, kPrefix + "file_size_bytes"), std::to_string(fs::file_size(dir_ / c.file)));
    // Whatever was found points into the archive, never into the unpacked tree.
    for (const auto& comp : doc.value("components", nlohmann::json::array())) {
      // The expected prefix is the archive's name as it was given on the command line, for example
      // "app.zip/", not the absolute path used for the subject's name.
      std::string src = PropertyValue(comp, kPrefix + "source_path");
      if (!src.empty()) {
        EXPECT_THAT(src, StartsWith(c.file + "/")) << comp.dump();
      }
      // The whole component is searched as text, so the temporary path is caught in whichever
      // field it appears.
      EXPECT_THAT(comp.dump(), ::testing::Not(HasSubstr(tmp_.string())));
    }
    EXPECT_TRUE(TmpIsEmpty()) << "the run left files under TMPDIR";
  }
}

TEST_F(ArchiveRun, DirectorySubcommandUnpacksAnArchiveToo) {
  ASSERT_EQ(Sh("cd " + ShellQuote(dir_) + " && tar -C src -czf app.tgz app"), 0);
  ASSERT_EQ(Run("directory --path app.tgz -q -o out.json"), 0) << Logs();
  auto doc = Document("out.json");
  EXPECT_EQ(doc["metadata"]["component"]["mime-type"], "application/gzip");
  EXPECT_TRUE(TmpIsEmpty());
}

// Entries that try to climb out, or that carry an absolute path, must neither fail the run nor
// write outside the unpack directory. The archive is built with libarchive so that the names go in
// exactly as spelled.
TEST_F(ArchiveRun, HostileEntryNamesStayInsideThePrivateDirectory) {
  auto zip = dir_ / "evil.zip";
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
  for (const char* name : {"../../evil", "/etc/x", "ok.txt"}) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 4);
    archive_write_header(a, e);
    archive_write_data(a, "data", 4);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);

  ASSERT_EQ(Run("archive --path evil.zip -q -o out.json"), 0) << Logs();
  Document("out.json");
  // Taken from tmp_ itself, "../../evil" would land in dir_; taken from a directory just below
  // tmp_, it would land in dir_/a. Both places are checked.
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "evil"));
  // A host may have an /etc/x of its own, so only one holding this entry's content counts as an
  // escape.
  EXPECT_FALSE(fs::exists("/etc/x") && Slurp("/etc/x") == "data");
  EXPECT_TRUE(TmpIsEmpty());
}

// A file that is no archive is walked as a one-file root, as a directory
// scan does: nothing is unpacked.
TEST_F(ArchiveRun, PlainFileIsWalkedAsAOneFileRoot) {
  std::ofstream(dir_ / "hostname") << "box\n";
  std::vector<std::string> targets{(dir_ / "hostname").string()};
  // Not every system has this file, so it is added only where it exists.
  if (fs::is_regular_file("/etc/hostname")) targets.push_back("/etc/hostname");
  for (const auto& t : targets) {
    SCOPED_TRACE(t);
    ASSERT_EQ(Run("archive --path " + ShellQuote(t) + " -q -o out.json"), 0) << Logs();
    EXPECT_EQ(Document("out.json")["metadata"]["component"]["name"], t);
    EXPECT_TRUE(TmpIsEmpty());
  }
}

// Type, hash and size must all come from the link's target. The link's own size would be 11, the
// length of "real.tar.gz".
TEST_F(ArchiveRun, ArchiveThroughALinkRecordsTheArchivesOwnSize) {
  ASSERT_EQ(Sh("cd " + ShellQuote(dir_) + " && tar -C src -czf real.tar.gz app && ln -s real.tar.gz link.tar.gz"), 0);
  ASSERT_EQ(Run("archive --path link.tar.gz -q -o out.json"), 0) << Logs();
  auto subject = Document("out.json")["metadata"]["component"];
  EXPECT_EQ(subject["mime-type"], "application/gzip");
  EXPECT_EQ(subject["hashes"][0]["content"], Capture("sha256sum " + ShellQuote(dir_ / "real.tar.gz")).substr(0, 64));
  EXPECT_EQ(PropertyValue(subject, kPrefix + "file_size_bytes"), std::to_string(fs::file_size(dir_ / "real.tar.gz")));
}

TEST_F(ArchiveRun, MaxFileSizeSkipsLargeEntriesWhileUnpacking) {
  std::ofstream(dir_ / "src/app/big.bin") << std::string(4096, 'x');
  ASSERT_EQ(Sh("cd " + ShellQuote(dir_) + " && tar -C src -cf app.tar app"), 0);
  // Run without -q, because the checks below read the messages about skipped entries from the log.
  ASSERT_EQ(Run("archive --path app.tar --max-file-size 1024 -o out.json"), 0) << Logs();
  EXPECT_THAT(Logs(), HasSubstr("Skipping large file"));
  EXPECT_THAT(Logs(), HasSubstr("app/big.bin"));
  EXPECT_THAT(Logs(), HasSubstr("size: 4096 bytes (max: 1024 bytes)"));
  EXPECT_TRUE(TmpIsEmpty());
}

// The gzip layer is valid, so the file is accepted as an archive by its leading bytes and fails
// only when the data inside turns out not to be a tar. The exit status is 1 and no document is
// written.
TEST_F(ArchiveRun, BrokenArchiveFailsAndLeavesNothing) {
  ASSERT_EQ(Sh("cd " + ShellQuote(dir_) + " && printf 'not a tar stream, only compressed text' | gzip > bad.tar.gz"), 0);
  EXPECT_EQ(Run("archive --path bad.tar.gz -q -o out.json"), 1);
  EXPECT_THAT(Logs(), HasSubstr("UnpackArchiveFailed"));
  EXPECT_FALSE(fs::exists(dir_ / "out.json"));
  EXPECT_TRUE(TmpIsEmpty());
}

// Every way a run is cut short while it unpacks leaves TMPDIR empty.
TEST_F(ArchiveRun, StoppedRunLeavesNothingInTheTemporaryDirectory) {
  // Its unpacking takes a few seconds.
  ASSERT_TRUE(kestrix::testutil::WriteManyFilesTarGz(dir_ / "big.tar.gz", 120000, 512));
  struct Case {
    std::string how;
    std::string signal;  // empty: the time limit
    std::string message;
  };
  const Case cases[] = {
      {"time limit", "", "time limit exceeded while analyzing artifact"},
      {"SIGINT", "INT", "process has been terminated with the following status: interrupt"},
      {"SIGTERM", "TERM", "process has been terminated with the following status: terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::string env = "TMPDIR=" + ShellQuote(tmp_) + " ";
    std::string prog = ShellQuote(kestrix::testutil::ProgramPath());
    std::string cmd;
    if (c.signal.empty()) {
      // The one-second limit is meant to expire while the 120000 files are still being written.
      cmd = env + prog + " archive --path big.tar.gz -t 1 -o out.json";
    } else {
      // Signalled once the unpacked tree has appeared.
      cmd = env + prog + " archive --path big.tar.gz -o out.json & pid=$!; " +
            "n=0; while [ -z \"$(ls -A " + ShellQuote(tmp_) + ")\" ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; " +
            "kill -" + c.signal + " $pid; wait $pid";
    }
    auto out = kestrix::testutil::RunShell("cd " + ShellQuote(dir_) + " && " + cmd);
    // Status 1 shows that the program caught the signal and ended by itself; a shell reports a
    // process killed by SIGINT as 128 + 2 = 130.
    EXPECT_EQ(out.status, 1) << out.out << out.err;
    EXPECT_THAT(out.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(dir_ / "out.json"));
    EXPECT_TRUE(TmpIsEmpty()) << "left: " << (fs::is_empty(tmp_) ? "" : fs::directory_iterator(tmp_)->path().string());
    // Makes tmp_ empty again, so that leftovers of one case are not blamed on the next.
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
}

}  // namespace


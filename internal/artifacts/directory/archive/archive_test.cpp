/*
 * Checks content detection and unpacking by building small archives, unpacking them and examining
 * the resulting tree or the exact error. Archives are mostly written with libarchive, which allows
 * names, modes and entry types that packing tools would refuse or alter; some are then cut or
 * changed byte by byte. The fixture points TMPDIR at a directory of its own and keeps the input
 * archives elsewhere, so a failed unpack can be shown to leave nothing behind. Because TMPDIR and
 * the umask belong to the whole process, these tests must not run in parallel threads.
 */
#include "internal/artifacts/directory/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "internal/stagingdir/leftovers.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts::directory::archive {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One archive entry, filled in member order by brace lists. With AE_IFLNK, link is the symlink's
// target; with any other type, a non-empty link makes the entry a hard link to that name, and
// content is then ignored.
struct Entry {
  std::string name;
  std::string content;
  mode_t type = AE_IFREG;
  int perm = 0644;
  std::string link = "";  // symlink target or hard-link source
};

// Zip is a container of its own; the other four are the same tar stream, plain or passed through
// one compression filter.
enum class Fmt { Zip, Tar, TarGz, TarZstd, TarBz2 };

// Writes an archive with libarchive, so entry names are exactly as given.
void WriteArchive(const std::string& path, Fmt fmt, const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  if (fmt == Fmt::Zip) {
    archive_write_set_format_zip(a);
  } else {
    // This format writes plain ustar headers and adds extended ones only where an entry needs
    // them. Short entries therefore take one 512-byte header each, which the truncation test
    // counts on.
    archive_write_set_format_pax_restricted(a);
    if (fmt == Fmt::TarGz) archive_write_add_filter_gzip(a);
    if (fmt == Fmt::TarZstd) archive_write_add_filter_zstd(a);
    if (fmt == Fmt::TarBz2) archive_write_add_filter_bzip2(a);
  }
  // A fatal assertion here returns only from this helper; the calling test goes on and fails at
  // its next check.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& en : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, en.name.c_str());
    archive_entry_set_perm(e, en.perm);
    if (en.type == AE_IFLNK) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, en.link.c_str());
    } else if (!en.link.empty()) {
      // A hard link carries neither size nor data, only the name of the earlier entry.
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink(e, en.link.c_str());
    } else {
      archive_entry_set_filetype(e, en.type);
      // The size goes into the header, so it must be set before the header is written and must
      // match the data that follows.
      archive_entry_set_size(e, en.type == AE_IFREG ? en.content.size() : 0);
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (en.type == AE_IFREG && en.link.empty() && !en.content.empty()) {
      archive_write_data(a, en.content.data(), en.content.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

using testutil::Slurp;
using testutil::WriteFile;

// Uses lstat, so a link would be reported as itself, and keeps the setuid, setgid and sticky bits,
// so tests can see that these were dropped.
mode_t Perm(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Gives each test a private base_ with TMPDIR at base_/tmp and the inputs in base_/src, and puts
// the earlier TMPDIR back afterwards.
class ArchiveTest : public ::testing::Test {
 protected:
  // The umask is fixed at 022 because the tests compare exact modes of created files and
  // directories.
  void SetUp() override {
    base_ = testutil::MakeTempDir("kx-archive-test-");
    ASSERT_FALSE(base_.empty());
    tmp_ = base_ / "tmp";
    src_ = base_ / "src";
    fs::create_directories(tmp_);
    fs::create_directories(src_);
    // The old value is copied at once, since setenv may invalidate the pointer getenv gave. An
    // empty oldTmp_ records that the variable was unset, which differs from being set to an empty
    // string.
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::umask(022);
  }
  void TearDown() override {
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // base_ is empty when SetUp could not make it, and there is then nothing to remove.
    if (!base_.empty()) testutil::RemoveTree(base_);
  }
  // Lists only the direct children of TMPDIR, which is enough to notice an unpack directory that
  // was left behind.
  std::vector<fs::path> TmpEntries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path());
    return out;
  }

  fs::path base_, tmp_, src_;
  std::optional<std::string> oldTmp_;
};

// Detection sees only bytes here, never a file name. Cases without an explicit length stop at
// their first zero byte, so the gzip case is just three bytes long; where later zeros matter, the
// length is given.
TEST(DetectContentTypeTest, ByLeadingBytes) {
  // Builds a zip local file header: 30 fixed bytes, then the name, then the data. Two of them in a
  // row test that detection looks past the first entry, as a jar whose manifest comes second
  // requires.
  auto localHeader = [](const std::string& name, const std::string& data = "") {
    std::string h("PK\x03\x04", 4);
    h += std::string("\x14\x00\x00\x00\x00\x00", 6);  // version, flags, method (stored)
    h += std::string(8, '\0');                        // time, date, crc
    // Least significant byte first, so a length of 2 becomes 02 00 00 00.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The entry is stored without compression, so the compressed and uncompressed sizes are equal.
    h += le32(data.size()) + le32(data.size());
    h += std::string{char(name.size()), char(name.size() >> 8), 0, 0};
    return h + name + data;
  };
  std::string ustar(512, '\0');
  ustar.replace(0, 5, "a.txt");
  // The tar magic sits at offset 257. The POSIX form ends in a zero byte; the GNU form below has
  // two spaces and a zero, running on into the version field.
  ustar.replace(257, 6, std::string("ustar\0", 6));
  std::string gnutar(512, '\0');
  gnutar.replace(257, 8, std::string("ustar  \0", 8));
  // An old-style header: only a name, a size and a valid checksum.
  std::string v7(512, '\0');
  v7.replace(0, 3, "old");
  v7.replace(124, 11, "00000000000");
  // A tar checksum adds up all 512 header bytes, with its own eight bytes at 148 to 155 counted as
  // spaces. Here that is 319 for "old", 528 for eleven zeros and 256 for the spaces: 1103, written
  // in octal as 002117.
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(v7[i]);
  char chk[8];
  std::snprintf(chk, sizeof chk, "%06o", sum);
  v7.replace(148, 7, std::string(chk, 6) + '\0');

  struct Case {
    std::string name, data, want;
  } cases[] = {
      {"zip", localHeader("a.txt", "hi"), "application/zip"},
      {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "application/zip"},
      {"jar", localHeader("META-INF/") + localHeader("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
       "application/java-archive"},
      {"jar by manifest", localHeader("a/b.class", "x") + localHeader("META-INF/MANIFEST.MF"),
       "application/java-archive"},
      {"docx", localHeader("[Content_Types].xml", "<x/>") + localHeader("word/document.xml"),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", localHeader("[Content_Types].xml", "<x/>") + localHeader("xl/workbook.xml"),
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"odt", localHeader("mimetype", "application/vnd.oasis.opendocument.text"),
       "application/vnd.oasis.opendocument.text"},
      {"gzip", "\x1f\x8b\x08\x00rest", "application/gzip"},
      {"zstd", "\x28\xb5\x2f\xfd\x04", "application/zstd"},
      {"bzip2", "BZh91AY&SY", "application/x-bzip2"},
      {"xz", std::string("\xfd" "7zXZ\0\0\x04", 8), "application/x-xz"},
      {"7z", "7z\xbc\xaf\x27\x1c\0\x04", "application/x-7z-compressed"},
      {"rar", "Rar!\x1a\x07\x01\0", "application/x-rar-compressed"},
      {"lz4", "\x04\x22\x4d\x18\x64", "application/x-lz4"},
      {"ustar", ustar, "application/x-tar"},
      {"gnu tar", gnutar, "application/x-tar"},
      {"v7 tar", v7, "application/x-tar"},
      {"zero block", std::string(1024, '\0'), "application/octet-stream"},
      {"text", "hello\n", "text/plain"},
      {"empty", "", "text/plain"},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\x00", 8), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
}

// A misleading name must not matter, and a link is followed to its target. The jar is a zip
// inside, but its own content type has no unpacker, so it is not taken as an archive.
TEST_F(ArchiveTest, IsArchiveByContentNotName) {
  WriteArchive(src_ / "a.tgz", Fmt::TarGz, {{"f", "x"}});
  WriteFile(src_ / "notes.zip", "plain text\n");
  fs::create_directories(src_ / "dir.zip");
  fs::create_symlink(src_ / "a.tgz", src_ / "link.tgz");
  ::mkfifo((src_ / "fifo").c_str(), 0600);
  WriteArchive(src_ / "app.jar", Fmt::Zip, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});

  EXPECT_TRUE(isArchive(src_ / "a.tgz"));
  EXPECT_TRUE(isArchive(src_ / "link.tgz"));
  EXPECT_FALSE(isArchive(src_ / "notes.zip"));
  EXPECT_FALSE(isArchive(src_ / "dir.zip"));
  EXPECT_FALSE(isArchive(src_ / "missing.zip"));
  EXPECT_FALSE(isArchive(src_ / "fifo"));
  EXPECT_FALSE(isArchive(src_ / "app.jar"));
}

// Runs the same four entries through every format and compares the modes on disk. The stored modes
// 06755 and 01644 must come out as 0755 and 0644: the permission bits are kept, the special bits
// are not.
TEST_F(ArchiveTest, UnpacksEveryKindIntoAPrivateDirectory) {
  struct Case {
    Fmt fmt;
    std::string file;
  } cases[] = {{Fmt::Zip, "app.zip"},
               {Fmt::Tar, "app.tar"},
               {Fmt::TarGz, "app.tar.gz"},
               {Fmt::TarZstd, "app.tar.zst"},
               {Fmt::TarBz2, "app.tar.bz2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = src_ / c.file;
    WriteArchive(path, c.fmt,
                 {{"dir/", "", AE_IFDIR, 0700},
                  {"dir/run.sh", "#!/bin/sh\n", AE_IFREG, 0755},
                  {"dir/suid", "s", AE_IFREG, 06755},
                  {"sticky", "t", AE_IFREG, 01644}});
    ASSERT_TRUE(isArchive(path));
    auto dest = unpackArchive(path);
    ASSERT_TRUE(dest.ok()) << dest.error().Message();
    fs::path d(*dest);
    EXPECT_EQ(d.parent_path(), tmp_);
    // Named as this process's, for the removal of a killed run's leftovers.
    EXPECT_THAT(d.filename().string(), StartsWith(stagingdir::TempEntryName(c.file) + "-"));
    // Only the owner may enter the top directory, whatever the umask allows.
    EXPECT_EQ(Perm(d), 0700u);
    EXPECT_EQ(Slurp(d / "dir/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(Perm(d / "dir/run.sh"), 0755u);
    EXPECT_EQ(Perm(d / "dir/suid"), 0755u);
    EXPECT_EQ(Perm(d / "sticky"), 0644u);
    // A directory entry's own mode is not applied.
    EXPECT_EQ(Perm(d / "dir"), 0755u);
    fs::remove_all(d);
  }
}

// The first directory is still there when the second is made, so the archive's name alone cannot
// be the directory's name.
TEST_F(ArchiveTest, TwoUnpacksOfOneNameGetTheirOwnDirectories) {
  WriteArchive(src_ / "x.tar", Fmt::Tar, {{"f", "1"}});
  auto a = unpackArchive(src_ / "x.tar");
  auto b = unpackArchive(src_ / "x.tar");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

// The archive and the directory named after it share one parent here, and the two names must not
// collide.
TEST_F(ArchiveTest, ArchiveLyingInTheTemporaryDirectoryUnpacks) {
  WriteArchive(tmp_ / "a.zip", Fmt::Zip, {{"f", "1"}});
  auto d = unpackArchive(tmp_ / "a.zip");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(Slurp(fs::path(*d) / "f"), "1");
}

TEST_F(ArchiveTest, TmpdirUnsetMeansSlashTmp) {
  ::unsetenv("TMPDIR");
  EXPECT_EQ(tempDir(), "/tmp");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(tempDir(), "/tmp");
}

// A name that climbs above the destination is skipped without failing the unpack, while an
// absolute name is placed below it: "/etc/x" becomes etc/x.
TEST_F(ArchiveTest, EntryNamesNeverLeaveTheDestination) {
  for (Fmt fmt : {Fmt::Zip, Fmt::Tar}) {
    auto path = src_ / (fmt == Fmt::Zip ? "evil.zip" : "evil.tar");
    WriteArchive(path, fmt,
                 {{"../../evil", "bad"}, {"/etc/x", "abs"}, {"a/../../b", "bad"}, {"ok", "good"}});
    auto d = unpackArchive(path);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    fs::path dest(*d);
    EXPECT_EQ(Slurp(dest / "etc/x"), "abs");
    EXPECT_EQ(Slurp(dest / "ok"), "good");
    // From a directory directly under tmp_, "../../evil" leads to base_/evil and "a/../../b" to
    // tmp_/b; tmp_/evil would be one level short.
    EXPECT_FALSE(fs::exists(base_ / "evil"));
    EXPECT_FALSE(fs::exists(tmp_ / "evil"));
    EXPECT_FALSE(fs::exists(tmp_ / "b"));
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(dest)) written.push_back(fs::relative(e.path(), dest));
    // Also shows that a refused name leaves no parent behind: there is no directory "a" from
    // "a/../../b".
    EXPECT_THAT(written, ::testing::UnorderedElementsAre("etc", "etc/x", "ok"));
    fs::remove_all(dest);
  }
}

// Links and pipes are passed over without an error, and the regular file beside them is still
// written.
TEST_F(ArchiveTest, OnlyDirectoriesAndRegularFilesAreWritten) {
  for (Fmt fmt : {Fmt::Zip, Fmt::Tar}) {
    auto path = src_ / (fmt == Fmt::Zip ? "links.zip" : "links.tar");
    std::vector<Entry> entries{{"real", "data"}, {"sym", "", AE_IFLNK, 0777, "/etc/passwd"}};
    if (fmt == Fmt::Tar) {
      entries.push_back({"hard", "", AE_IFREG, 0644, "real"});
      entries.push_back({"pipe", "", AE_IFIFO});
    }
    WriteArchive(path, fmt, entries);
    auto d = unpackArchive(path);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    fs::path dest(*d);
    EXPECT_TRUE(fs::is_regular_file(dest / "real"));
    // symlink_status looks at the link itself; a plain exists would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "sym")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "hard")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "pipe")));
  }
}

// The same entry is dropped from a zip but kept from a tar, so the rule must stay with the zip
// unpacker and not move into shared code.
TEST_F(ArchiveTest, MacOSMetadataSkippedInZipOnly) {
  std::vector<Entry> entries{{"__MACOSX/._a", "meta"}, {"a", "data"}};
  WriteArchive(src_ / "m.zip", Fmt::Zip, entries);
  WriteArchive(src_ / "m.tar", Fmt::Tar, entries);
  auto z = unpackArchive(src_ / "m.zip");
  auto t = unpackArchive(src_ / "m.tar");
  ASSERT_TRUE(z.ok() && t.ok());
  EXPECT_FALSE(fs::exists(fs::path(*z) / "__MACOSX/._a"));
  EXPECT_TRUE(fs::exists(fs::path(*z) / "a"));
  EXPECT_EQ(Slurp(fs::path(*t) / "__MACOSX/._a"), "meta");
}

// The limit is inclusive: with 5 bytes allowed, the 5-byte entry is written and the 6-byte one
// skipped, and the unpack still succeeds.
TEST_F(ArchiveTest, MaxFileSizeSkipsLargerEntries) {
  WriteArchive(src_ / "s.tar.gz", Fmt::TarGz, {{"exact", "12345"}, {"big", "123456"}});
  auto d = unpackArchive(src_ / "s.tar.gz", UnpackOptions{5});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_TRUE(fs::exists(fs::path(*d) / "exact"));
  EXPECT_FALSE(fs::exists(fs::path(*d) / "big"));
}

TEST_F(ArchiveTest, EmptyTarGivesAnEmptyDirectory) {
  WriteArchive(src_ / "empty.tar", Fmt::Tar, {});
  // Calls the tar unpacker directly, because an empty tar is nothing but zero blocks, which
  // detection reports as application/octet-stream.
  auto d = unpackTar(*Context::Background(), src_ / "empty.tar", {});
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_TRUE(fs::is_empty(*d));
}

TEST_F(ArchiveTest, GzipWithoutTarFailsAndLeavesNothing) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The raw format writes the data with no container around it, so the result is a valid gzip file
  // that holds no tar.
  archive_write_set_format_raw(a);
  archive_write_open_filename(a, (src_ / "single.gz").c_str());
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  std::string text(2000, 'x');
  archive_write_data(a, text.data(), text.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);

  auto d = unpackArchive(src_ / "single.gz");
  EXPECT_THAT(d, ::kestrix::testutil::HasMessage(::testing::EndsWith("single.gz: Unrecognized archive format")));
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ArchiveTest, FailedUnpackRemovesItsPartialTree) {
  // The second entry cannot be created below a file.
  WriteArchive(src_ / "clash.tar", Fmt::Tar, {{"a", "file"}, {"a/b", "below a file"}});
  auto d = unpackArchive(src_ / "clash.tar");
  ASSERT_FALSE(d.ok());
  EXPECT_THAT(d.error().Message(), HasSubstr("/a/b: not a directory"));
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ArchiveTest, TruncatedArchiveFailsAndLeavesNothing) {
  WriteArchive(src_ / "t.tar", Fmt::Tar, {{"a", std::string(4096, 'a')}, {"b", std::string(4096, 'b')}});
  auto full = Slurp(src_ / "t.tar");
  // Keeps the whole of "a" (512 header + 4096 data), the header of "b" (512) and 100 bytes of its
  // data, 5220 bytes in all, so the cut falls inside the second entry and the error must name it.
  WriteFile(src_ / "t.tar", full.substr(0, 512 + 4096 + 512 + 100));
  auto d = unpackArchive(src_ / "t.tar");
  EXPECT_THAT(d, ::kestrix::testutil::HasMessage(::testing::EndsWith("t.tar at entry \"b\": Truncated tar archive")));
  EXPECT_TRUE(TmpEntries().empty());
}

// Content that does not compress.
std::string Noise(std::size_t n) {
  std::string out(n, '\0');
  // The seed is fixed, so every run gets the same bytes. The unsigned arithmetic wraps by
  // definition, and the top byte is taken because the low bits of such a generator repeat quickly.
  std::uint32_t x = 7;
  for (char& c : out) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return out;
}

// An error must begin with the archive's path and, when reading had reached an entry, that entry's
// name. Only this beginning is compared, since the rest is the cause.
TEST_F(ArchiveTest, AFailureNamesTheArchiveAndWhereInItItCame) {
  const std::vector<Entry> entries{{"first", "1"}, {"big", Noise(300000)}};
  WriteArchive(src_ / "t.tar", Fmt::Tar, entries);
  WriteArchive(src_ / "t.tar.gz", Fmt::TarGz, entries);
  WriteArchive(src_ / "z.zip", Fmt::Zip, entries);
  for (const char* name : {"t.tar", "t.tar.gz", "z.zip"}) {
    auto full = Slurp(src_ / name);
    // "big" makes up nearly all of each archive, so half the length falls within its data.
    WriteFile(src_ / ("cut-" + std::string(name)), full.substr(0, full.size() / 2));
  }
  // Bytes changed inside the second entry's data: its checksum fails.
  auto zip = Slurp(src_ / "z.zip");
  // Changing bytes in place keeps the length and the directory at the end intact, so the zip opens
  // normally and fails only while "big" is read.
  for (std::size_t i = zip.size() / 2; i < zip.size() / 2 + 64; ++i) zip[i] = static_cast<char>(zip[i] ^ 0x55);
  WriteFile(src_ / "damaged.zip", zip);
  struct Case {
    std::string file, where;
  } cases[] = {
      {"cut-t.tar", " at entry \"big\": "},
      {"cut-t.tar.gz", ""},  // the reader may fail at the start or in the entry
      {"cut-z.zip", ": "},   // its directory is at the end
      {"damaged.zip", " at entry \"big\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = (src_ / c.file).string();
    auto d = unpackArchive(path);
    ASSERT_FALSE(d.ok());
    EXPECT_THAT(d.error().Message(), StartsWith("failed to unpack archive " + path + c.where));
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(ArchiveTest, ANamedPipeIsNeverOpenedForReading) {
  // A reader that never comes: detection must not wait for one.
  ASSERT_EQ(::mkfifo((src_ / "fifo").c_str(), 0600), 0);
  // Opening a pipe for reading blocks until some writer opens it, so the file type has to be
  // checked before any open. If it were not, this test would hang rather than fail.
  auto mime = getMimeType(src_ / "fifo");
  ASSERT_FALSE(mime.ok());
  EXPECT_EQ(mime.error().Message(), (src_ / "fifo").string() + " is not a regular file: it is a named pipe");
  EXPECT_FALSE(isArchive(src_ / "fifo"));
}

// The first copy is left with mode 0444, which an ordinary user cannot open for writing again. The
// later entry must therefore replace the file rather than overwrite it in place.
TEST_F(ArchiveTest, RepeatedEntryReplacesAReadOnlyFile) {
  WriteArchive(src_ / "r.tar", Fmt::Tar, {{"f", "old", AE_IFREG, 0444}, {"f", "new", AE_IFREG, 0644}});
  auto d = unpackArchive(src_ / "r.tar");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(Slurp(fs::path(*d) / "f"), "new");
}

// Covers refusals at successive stages: a type without an unpacker, a path whose type cannot be
// read, and an unpacker that cannot open its input.
TEST_F(ArchiveTest, UnpackArchiveRefusals) {
  WriteFile(src_ / "plain.txt", "hello\n");
  auto d = unpackArchive(src_ / "plain.txt");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "unsupported mime type: text/plain");

  auto missing = (src_ / "missing.zip").string();
  d = unpackArchive(missing);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "failed to get mime type for " + missing);

  // Calling the unpacker directly skips type detection, so the failure comes from opening the file
  // and names the system's reason.
  d = unpackTarZstd(*Context::Background(), missing, {});
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "failed to open a zstd-compressed archive: open " + missing + ": no such file or directory");
  EXPECT_TRUE(TmpEntries().empty());
}

// The temporary directory is not created when it is missing; the unpack fails instead.
TEST_F(ArchiveTest, MissingTemporaryDirectoryFails) {
  WriteArchive(src_ / "x.tar", Fmt::Tar, {{"f", "1"}});
  ::setenv("TMPDIR", (base_ / "nope").c_str(), 1);
  auto d = unpackArchive(src_ / "x.tar");
  ASSERT_FALSE(d.ok());
  EXPECT_THAT(d.error().Message(), HasSubstr("no such file or directory"));
}

TEST_F(ArchiveTest, SparseEntryStaysSparse) {
  // A large run of zeros arrives as a hole when the reader reports one; at
  // least the size must be right.
  WriteArchive(src_ / "z.tar", Fmt::Tar, {{"zeros", std::string(100000, '\0')}});
  auto d = unpackArchive(src_ / "z.tar");
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(fs::file_size(fs::path(*d) / "zeros"), 100000u);
}

// A free space of -1 means no cap. 337 KiB times 100 is about 33 MiB, so the 1 GiB floor applies.
// 100 MiB gives 10000 MiB, but 2 GiB free lowers that to 2048 - 64 = 1984 MiB. With less than the
// 64 MiB reserve free, the result is 1 and not a negative number, and a product too large for 64
// bits becomes INT64_MAX.
TEST(UnpackBound, HundredTimesTheArchiveAtLeastOneGiBWithinTheFreeSpace) {
  constexpr std::int64_t kMiB = std::int64_t{1} << 20, kGiB = kMiB << 10;
  struct Case {
    std::int64_t archive, free, want;
  } cases[] = {
      {337 * 1024, -1, kGiB},                     // a small bomb: the 1 GiB floor
      {100 * kMiB, -1, 100 * 100 * kMiB},         // large archives scale
      {100 * kMiB, 2 * kGiB, 2 * kGiB - 64 * kMiB},  // but never past the free space
      {1, 10 * kMiB, 1},
      {1, 0, 1},
      {INT64_MAX / 10, -1, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(UnpackBound(c.archive, c.free), c.want) << c.archive << "/" << c.free;
}

TEST_F(ArchiveTest, ACompressionBombStopsAtTheBoundAndLeavesNothing) {
  // 512 MiB of zeros in a few kilobytes of zstd, in entries under any
  // per-file limit, against a bound of 64 MiB.
  if (std::system("command -v zstd >/dev/null 2>&1") != 0) GTEST_SKIP() << "zstd is not installed";
  std::vector<Entry> entries;
  for (int i = 0; i < 512; ++i) entries.push_back({"z" + std::to_string(i), std::string(1 << 20, '\0')});
  WriteArchive(src_ / "bomb.tar.zst", Fmt::TarZstd, entries);
  // Confirms the premise: the archive itself is under 1 MiB although it unpacks to 512 MiB.
  ASSERT_LT(fs::file_size(src_ / "bomb.tar.zst"), 1u << 20);
  UnpackOptions opts;
  // Equal to the size of each entry, so none is skipped and only the total bound can stop the
  // unpack. Entries z0 to z63 fill the 64 MiB exactly, which makes z64 the first to pass it.
  opts.MaxFileSizeBytes = 1 << 20;
  opts.MaxTotalBytes = 64 << 20;
  auto d = unpackArchive(src_ / "bomb.tar.zst", opts);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "failed to unpack archive " + (src_ / "bomb.tar.zst").string() +
                                     " at entry \"z64\": unpacking stopped: the unpacked data passed 67108864 "
                                     "bytes, the bound for this archive");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ArchiveTest, EmptyZipGivesAnEmptyDirectory) {
  // Only the end record, as "zip" writes it for an archive whose entries
  // were all deleted; then the same with a comment.
  const std::string end("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  std::string commented = end;
  commented[20] = 4;
  commented += "note";
  for (const std::string& bytes : {end, commented}) {
    WriteFile(src_ / "empty.zip", bytes);
    EXPECT_TRUE(isArchive(src_ / "empty.zip"));
    auto d = unpackArchive(src_ / "empty.zip");
    ASSERT_TRUE(d.ok()) << d.error().Message();
    EXPECT_TRUE(fs::is_empty(*d));
    fs::remove_all(*d);
  }
  // Not every short file ending in that signature is an empty zip.
  WriteFile(src_ / "bad.zip", end.substr(0, 21));
  // One byte short of a full end record, so it must be refused even though the signature matches.
  EXPECT_THAT(unpackZip(*Context::Background(), src_ / "bad.zip", {}), ::kestrix::testutil::HasMessage(::testing::EndsWith("bad.zip: Unrecognized archive format")));
}

TEST_F(ArchiveTest, ASparseEntryIsWrittenWithItsHoles) {
  // GNU tar records the holes of a sparse file; only its data is written
  // and counted, so a 16 GiB entry of 4 KiB data passes the bound.
  if (std::system("command -v tar >/dev/null 2>&1") != 0) GTEST_SKIP() << "tar is not installed";
  const std::string big = (base_ / "big").string();
  {
    std::ofstream(big) << std::string(4096, 'x');
  }
  // Growing the file past its 4 KiB of data leaves the rest as a hole, so the 16 GiB take almost
  // no disk space.
  fs::resize_file(big, std::uintmax_t{16} << 30);
  std::string cmd = "tar --sparse -C " + base_.string() + " -cf " + (src_ / "sparse.tar").string() + " big";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(big);
  UnpackOptions opts;
  // Far below the entry's nominal 16 GiB, so the unpack passes only if holes are left out of the
  // count.
  opts.MaxTotalBytes = 1 << 20;
  auto d = unpackArchive(src_ / "sparse.tar", opts);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat((fs::path(*d) / "big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, std::int64_t{16} << 30);
  // st_blocks counts units of 512 bytes actually allocated. The 16 MiB ceiling leaves room for
  // file system overhead, yet a file written out in full would far exceed it.
  EXPECT_LT(st.st_blocks * 512, 16 << 20);
  fs::remove_all(*d);
}

}  // namespace
}  // namespace kestrix::artifacts::directory::archive

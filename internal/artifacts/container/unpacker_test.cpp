/*
 * Exercises the unpacker, and the tar reader beneath it, on archives assembled in memory or
 * written by the system's tar. Layers are given base first while unpack() lists them top first, so
 * (*r)[0] belongs to the last layer given. The Unpack fixture makes a new HOME and staging
 * directory for each test, but a test that unpacks twice writes to the same one. Many checks
 * compare whole messages, so rewording an error in the reader or the unpacker means changing them
 * here too.
 */
#include "internal/artifacts/container/unpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "internal/artifacts/container/tarreader.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/process.h"
#include "pkg/sbomclient/types.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts::container {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One tar entry of a test layer.
struct E {
  std::string name;
  // Tar's type flag: '0' regular file, '1' hard link, '2' symbolic link, '3' character device, '5'
  // directory, '6' FIFO. Tar() writes content for '0' alone.
  char type = '0';
  std::string content;
  std::string link;
  int mode = 0644;
};

// Fills a tar number field with n - 1 zero-padded octal digits and a NUL: 0644 in 8 bytes becomes
// "0000644". A value with more digits than fit would lose its last ones.
void octal(char* field, std::size_t n, std::uint64_t v) {
  std::snprintf(field, n, "%0*llo", static_cast<int>(n - 1), static_cast<unsigned long long>(v));
}

// A ustar archive of the entries.
std::string Tar(const std::vector<E>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512];
    std::memset(h, 0, sizeof h);
    // Pads with zeros to 100 bytes; a name of exactly 100 has no closing NUL, and a longer one is
    // cut.
    std::strncpy(h, e.name.c_str(), 100);
    octal(h + 100, 8, static_cast<std::uint64_t>(e.mode));
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, e.type == '0' ? e.content.size() : 0);
    octal(h + 136, 12, 0);
    h[156] = e.type;
    std::strncpy(h + 157, e.link.c_str(), 100);
    // The literal is split because "\000" would be read as a single octal escape; this way it is
    // "ustar", a NUL and the version "00", 8 bytes in all.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The format takes the checksum over the header with this field as blanks, so it comes after
    // the other fields are set.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits and a NUL take seven bytes, and the eighth keeps its blank.
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, sizeof h);
    if (e.type == '0') {
      out += e.content;
      // Three bytes of content get 509 zeros; the outer remainder keeps empty or block-sized
      // content from gaining a whole extra block.
      out.append((512 - e.content.size() % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of an archive.
  out.append(1024, '\0');
  return out;
}

// An image held in memory, layers base first.
class memImage final : public Image {
 public:
  // diffIDs caps how many IDs the config lists. The default gives one per layer; a smaller number
  // makes the config disagree with the layers.
  explicit memImage(std::vector<std::string> layers, std::size_t diffIDs = SIZE_MAX) : layers_(std::move(layers)) {
    cfg_ = std::make_shared<ImageConfigFile>();
    for (std::size_t i = 0; i < layers_.size() && i < diffIDs; ++i) {
      cfg_->RootFS.DiffIDs.push_back("sha256:" + Sha256Hex(layers_[i]));
    }
  }
  // Open to the tests, which set the OS before unpacking and read the diff IDs that messages must
  // name.
  std::shared_ptr<ImageConfigFile> cfg_;

  Result<std::vector<std::shared_ptr<Layer>>> Layers() const override {
    std::vector<std::shared_ptr<Layer>> out;
    for (const auto& l : layers_) out.push_back(std::make_shared<memLayer>(l));
    return out;
  }
  Result<std::shared_ptr<const ImageConfigFile>> ConfigFile() const override {
    return std::shared_ptr<const ImageConfigFile>(cfg_);
  }
  Result<std::string> RawConfigFile() const override { return std::string("{}"); }
  Result<Hash> ConfigName() const override { return Hash{"sha256", Sha256Hex("{}")}; }
  Result<Manifest> GetManifest() const override {
    Manifest m;
    // The manifest has an entry for each layer whatever the cap was, so only the diff IDs can be
    // short.
    for (const auto& l : layers_) {
      m.Layers.push_back({kDockerLayerMediaType, static_cast<std::int64_t>(l.size()), {"sha256", Sha256Hex(l)}});
    }
    return m;
  }

 private:
  class memLayer final : public Layer {
   public:
    explicit memLayer(std::string data) : data_(std::move(data)) {}
    Result<Hash> DiffID() const override { return Hash{"sha256", Sha256Hex(data_)}; }
    Result<std::unique_ptr<LayerReader>> Uncompressed() const override {
      return std::unique_ptr<LayerReader>(std::make_unique<reader>(data_));
    }

   private:
    struct reader final : LayerReader {
      // Refers to the layer's own string, so the layer must outlive its reader; unpack() holds the
      // layers until it returns.
      explicit reader(const std::string& d) : d(d) {}
      Result<std::size_t> Read(char* buf, std::size_t n) override {
        // At the end of the data this is 0, which tells the tar reader that the stream is over.
        std::size_t k = std::min(n, d.size() - pos);
        std::memcpy(buf, d.data() + pos, k);
        pos += k;
        return k;
      }
      // Reports success without comparing digests, so a layer that fails in these tests failed
      // while being read or staged.
      Error Verify() override { return {}; }
      const std::string& d;
      std::size_t pos = 0;
    };
    std::string data_;
  };
  std::vector<std::string> layers_;
};

class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::SetLogger(rec_);
    home_ = testutil::MakeTempDir("kx-unpack-");
    // HOME is redirected before the staging directory is created, and the root is asked for after
    // that.
    env_ = std::make_unique<testutil::ScopedEnv>("HOME", home_.c_str());
    // An Error is true when it holds a failure, so false is success.
    ASSERT_FALSE(stagingdir::InitStagingDirectory());
    root_ = stagingdir::GetStagingRoot();
  }
  void TearDown() override {
    (void)stagingdir::DeleteStagingDirectory();
    // Detaches the capture, so that what later tests log does not land in this one's record.
    logger::SetLogger(nullptr);
    testutil::RemoveTree(home_);
  }
  // Unpacks the layers (base first); the lists come top layer first.
  Result<std::vector<filesInLayer>> Run(std::vector<std::vector<E>> layers, std::int64_t maxFileSize = 0,
                                        std::vector<std::string> skip = {}, const std::string& os = "linux") {
    std::vector<std::string> tars;
    for (const auto& l : layers) tars.push_back(Tar(l));
    auto img = std::make_shared<memImage>(tars);
    // Set before the unpacker is built, because its constructor reads the OS to decide whether to
    // add the hive stager.
    img->cfg_->OS = os;
    ImageUnpacker u(img, img->cfg_, maxFileSize, std::move(skip));
    return u.unpack();
  }
  std::string Staged(const std::string& p) const { return root_ + p; }
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // staged.
  bool IsStaged(const std::string& p) const { return fs::exists(fs::symlink_status(Staged(p))); }

  std::shared_ptr<testutil::LogCapture> rec_ = std::make_shared<testutil::LogCapture>();
  std::string home_, root_;
  std::unique_ptr<testutil::ScopedEnv> env_;
};

TEST_F(Unpack, UpperLayerWinsAndIsListedOnce) {
  auto r = Run({{{"etc/", '5'}, {"etc/conf", '0', "base\n"}, {"etc/only-base", '0', "b\n"}},
                {{"etc/", '5'}, {"etc/conf", '0', "top\n"}}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_THAT((*r)[0].fileList, ElementsAre("/etc", "/etc/conf"));
  // The base's "etc/" and "etc/conf" were already on record from the top layer, which leaves one
  // path.
  EXPECT_THAT((*r)[1].fileList, ElementsAre("/etc/only-base"));
  EXPECT_EQ(testutil::Slurp(Staged("/etc/conf")), "top\n");
  // Tar() gives the same bytes for the same entries, so the top layer's digest can be worked out
  // again here.
  EXPECT_EQ((*r)[0].layerDiffID, "sha256:" + Sha256Hex(Tar({{"etc/", '5'}, {"etc/conf", '0', "top\n"}})));
}

TEST_F(Unpack, WhiteoutsAndOpaqueDirectoriesHideLowerLayers) {
  // "a/.wh.foo" closes /a/foo and so /a/foo/deep, but not /a/foo2. The opaque marker stands before
  // etc/hosts in its layer, and that file must still come through while the base's etc/passwd and
  // etc/sub/f do not.
  auto r = Run({
      {{"a/foo/deep", '0', "x"}, {"a/foo2", '0', "kept"}, {"etc/passwd", '0', "root"}, {"etc/sub/f", '0', "f"}},
      {{"a/.wh.foo", '0'}, {"etc/.wh..wh..opq", '0'}, {"etc/hosts", '0', "h"}},
  });
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT((*r)[0].fileList, ElementsAre("/etc/hosts"));
  EXPECT_THAT((*r)[1].fileList, ElementsAre("/a/foo2"));
  // The markers are checked too: they take effect but are not written themselves.
  for (const char* gone : {"/a/foo", "/a/foo/deep", "/a/.wh.foo", "/etc/passwd", "/etc/sub", "/etc/.wh..wh..opq"}) {
    EXPECT_FALSE(IsStaged(gone)) << gone;
  }
  EXPECT_TRUE(IsStaged("/etc/hosts"));
}

TEST_F(Unpack, AFileHidesADirectoryButADirectoryHidesNothing) {
  // The top layer records /a as a file, which shuts out a/inner below it, and /d as a directory,
  // which lets d/inner in.
  auto r = Run({
      {{"a/inner", '0', "lower"}, {"d/inner", '0', "lower"}},
      {{"a", '0', "now a file"}, {"d/", '5'}},
  });
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT((*r)[0].fileList, ElementsAre("/a", "/d"));
  EXPECT_THAT((*r)[1].fileList, ElementsAre("/d/inner"));
  EXPECT_EQ(testutil::Slurp(Staged("/a")), "now a file");
}

TEST_F(Unpack, SizeLimitSkipListAndSpecialFiles) {
  // Exactly the limit used below: "ok" with 100 bytes passes and "big" with 101 does not.
  std::string hundred(100, 'x');
  auto r = Run({{{"ok", '0', hundred},
                 {"big", '0', hundred + "y"},
                 {"usr/lib/x", '0', "x"},
                 {"usr/lib64/libc.so", '0', "c"},
                 {"dev/null", '3'},
                 {"run/fifo", '6'}}},
               100, {"/usr/lib/"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The skip list matches whole path elements.
  EXPECT_THAT((*r)[0].fileList, ElementsAre("/ok", "/usr/lib64/libc.so"));
  EXPECT_THAT(rec_->Lines(), Contains("W:Skipping large file 'big' - size: 101 bytes (max: 100 bytes)"));
  for (const char* gone : {"/big", "/usr/lib/x", "/dev/null", "/run/fifo"}) EXPECT_FALSE(IsStaged(gone)) << gone;

  // With the limit at 0 the same file goes in. Run() builds a new unpacker, so no path counts as
  // visited from the first run.
  auto all = Run({{{"big", '0', hundred + "y"}}}, 0);
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT((*all)[0].fileList, ElementsAre("/big"));
}

TEST_F(Unpack, EntriesStayInsideTheStagingDirectoryWithoutSpecialModeBits) {
  // The first name and the target of etc/abs both climb above the root with "..", and both have to
  // end inside the staging directory.
  auto r = Run({{{"../../escape", '0', "e"},
                 {"bin/su", '0', "su", "", 04755},
                 {"tmp/", '5', "", "", 01777},
                 {"etc/abs", '2', "", "/../../../../etc/shadow"},
                 {"etc/shadow", '0', "s"},
                 {"etc/rel", '2', "", "shadow"},
                 {"etc/hard", '1', "", "etc/shadow"},
                 {"etc/dangling-hard", '1', "", "etc/missing"}}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(IsStaged("/escape"));
  // Where "../../escape" would land if it were joined to the staging root as it stands.
  EXPECT_FALSE(fs::exists(fs::path(root_).parent_path().parent_path() / "escape"));
  struct stat st {};
  ASSERT_EQ(::stat(Staged("/bin/su").c_str(), &st), 0);
  // 04755 has lost its set-user-ID bit; the owner's read and write bits were there already, so
  // 0755 is left.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Links point inside the staging directory; a link whose target is missing leaves the list.
  EXPECT_EQ(fs::read_symlink(Staged("/etc/abs")), fs::path(Staged("/etc/shadow")));
  // The target "shadow" is taken from the link's own directory, /etc, and stored as the full
  // staged path.
  EXPECT_EQ(fs::read_symlink(Staged("/etc/rel")), fs::path(Staged("/etc/shadow")));
  // The hard link's target "etc/shadow" is named from the archive's root and not from /etc, so it
  // reads the file staged there.
  EXPECT_EQ(testutil::Slurp(Staged("/etc/hard")), "s");
  EXPECT_THAT((*r)[0].fileList, Not(Contains("/etc/dangling-hard")));
  // A symbolic link is reached through its target, as a walk of the tree
  // would; a hard link is a file of its own.
  EXPECT_THAT((*r)[0].fileList, Not(Contains("/etc/abs")));
  EXPECT_THAT((*r)[0].fileList, Not(Contains("/etc/rel")));
  EXPECT_THAT((*r)[0].fileList, Contains("/etc/hard"));
}

TEST_F(Unpack, WindowsHivesGetTheirFixedNames) {
  // Twelve layers make the index two digits wide, so layer 3 is written as "03"; layers left unset
  // are archives without entries.
  std::vector<std::vector<E>> layers(12);
  layers[0] = {{"Files/Windows/System32/config/SOFTWARE", '0', "base hive"}, {"Files/app.exe", '0', "MZ"}};
  layers[3] = {{"Hives/Software_Delta", '0', "delta"}};
  // The same directory as in the base layer, but at index 5 it does not count as a base hive.
  layers[5] = {{"Files/Windows/System32/config/SYSTEM", '0', "upper base: an ordinary file"}};
  // The hives are staged although "/Hives" is on the skip list, because that list belongs to the
  // default stager and the hive stager is asked first. The capital in "Windows" checks that the OS
  // is compared in lower case.
  auto r = Run(layers, 0, {"/Hives"}, "Windows");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(testutil::Slurp(Staged("/Hives/SOFTWARE_BASE")), "base hive");
  // The archive's "Software_Delta" is upper-cased and gets its layer's index in front.
  EXPECT_EQ(testutil::Slurp(Staged("/Hives/03_SOFTWARE_DELTA")), "delta");
  EXPECT_FALSE(IsStaged("/Files/Windows/System32/config/SOFTWARE"));
  EXPECT_TRUE(IsStaged("/Files/Windows/System32/config/SYSTEM"));
  // Lists run top first, so 11 is the base layer. It lists the hive under its staged name, not the
  // one in the archive.
  EXPECT_THAT((*r)[11].fileList, ElementsAre("/Hives/SOFTWARE_BASE", "/Files/app.exe"));

  // One layer makes the index one digit wide, hence "0_" without padding.
  auto small = Run({{{"Hives/SAM_DELTA", '0', "d0"}}}, 0, {}, "windows");
  ASSERT_THAT(small, IsOk());
  EXPECT_EQ(testutil::Slurp(Staged("/Hives/0_SAM_DELTA")), "d0");
  // A Linux image has no hive stager.
  auto linux = Run({{{"Hives/SAM_DELTA", '0', "d0"}}});
  ASSERT_THAT(linux, IsOk());
  // The default stager keeps the archive's own path, with no index added.
  EXPECT_THAT((*linux)[0].fileList, ElementsAre("/Hives/SAM_DELTA"));
}

TEST_F(Unpack, FewerDiffIDsThanLayersIsAnUnsupportedFormat) {
  std::vector<std::string> tars{Tar({{"a", '0', "a"}}), Tar({{"b", '0', "b"}})};
  // The cap of 1 leaves the second layer without a diff ID.
  auto img = std::make_shared<memImage>(tars, 1);
  ImageUnpacker u(img, img->cfg_, 0, {});
  auto r = u.unpack();
  ASSERT_FALSE(r.ok());
  auto* ke = r.error().As<sbomclient::KestrixError>();
  ASSERT_NE(ke, nullptr);
  EXPECT_EQ(ke->ErrorType, "UnsupportedImageFormat");
  // The counts are compared before a layer is opened, so the message names neither layer nor
  // entry.
  EXPECT_EQ(ke->ErrorMsg, "the number of layers (2) and diff ids in config file (1) don't match");
}

TEST_F(Unpack, CancelledUnpackStops) {
  std::vector<std::string> tars{Tar({{"a", '0', "a"}})};
  auto img = std::make_shared<memImage>(tars);
  // True from the start, so the walk ends at its first question, before an entry is read.
  ImageUnpacker u(img, img->cfg_, 0, {}, [] { return true; });
  auto r = u.unpack();
  ASSERT_FALSE(r.ok());
  // layerFailure must pass this error on as it is; wrapped in a layer message it would no longer
  // match.
  EXPECT_TRUE(r.error().Is(ErrUnpackCancelled()));
}

// ---- the tar reader ----------------------------------------------------------------

Result<std::vector<TarHeader>> ReadAll(const std::string& data) {
  // Only headers are collected here, so Next() has to step over the content that nobody read.
  std::size_t pos = 0;
  TarReader tr([&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  });
  std::vector<TarHeader> out;
  for (;;) {
    ASSIGN_OR_RETURN(auto h, tr.Next());
    if (!h) return out;
    out.push_back(*h);
  }
}

TEST(TarReader, LongNamesFromTheArchivingTools) {
  testutil::TempDir dir;
  // Longer than a plain name field; ustar splits it into its prefix field.
  std::string longName = std::string(90, 'n') + "/" + std::string(60, 'm');
  // The file's full name has 155 characters: 90 + 1 + 60 for longName, with "d/" before and "/f"
  // after. The gnu and pax formats keep such a name in a helper entry ahead of the real one.
  fs::create_directories(fs::path(dir.path()) / "d" / longName);
  testutil::WriteFile(fs::path(dir.path()) / "d" / longName / "f", "content");
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    std::string tarPath = dir.path() + "/" + format + ".tar";
    ASSERT_EQ(testutil::Sh(Sprintf("cd %s && tar --format=%s -cf %s d", dir.path(), format, tarPath)), 0);
    auto hs = ReadAll(testutil::Slurp(tarPath));
    ASSERT_TRUE(hs.ok()) << hs.error().Message();
    // Three directories and the file; helper entries that carry a long name must not show up as
    // entries.
    ASSERT_EQ(hs->size(), 4u);
    EXPECT_EQ((*hs)[3].Name, "d/" + longName + "/f");
    EXPECT_EQ((*hs)[3].Size, 7);
    EXPECT_EQ((*hs)[1].Typeflag, '5');
  }
}

TEST(TarReader, BrokenArchives) {
  std::string good = Tar({{"a", '0', "abc"}});
  std::string badSum = good;
  // Changes the name but not the checksum, so the sum no longer matches.
  badSum[0] = 'b';
  auto bad = ReadAll(badSum);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "archive/tar: invalid tar header");
  // 300 bytes end inside the first 512-byte header.
  auto cut = ReadAll(good.substr(0, 300));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().Message(), "unexpected EOF");
  // An archive without its end blocks still ends cleanly.
  auto noEnd = ReadAll(good.substr(0, 1024));
  // The 1024 bytes kept are the header and one padded content block, so the stream stops just
  // where another header could begin.
  ASSERT_THAT(noEnd, IsOk());
  EXPECT_EQ(noEnd->size(), 1u);
}

// ---- sparse files ------------------------------------------------------------------

// A file of realSize bytes with the given data runs and holes elsewhere.
std::string SparseContent(std::int64_t realSize, const std::vector<std::pair<std::int64_t, std::string>>& runs) {
  std::string out(static_cast<std::size_t>(realSize), '\0');
  // Replaces as many bytes as it inserts, so out keeps its realSize as long as the runs lie within
  // it.
  for (const auto& [off, data] : runs) out.replace(static_cast<std::size_t>(off), data.size(), data);
  return out;
}

// /var/log/lastlog as systems with high user ids have it: 12 runs of data
// far apart.
std::vector<std::pair<std::int64_t, std::string>> LastlogRuns() {
  std::vector<std::pair<std::int64_t, std::string>> runs;
  // Run 2, for example, is 302 times 'C' at offset 200007. Each run has its own letter and length,
  // so one that is shifted or swapped shows in the comparison, and 12 runs are more than the four
  // that an old GNU header holds.
  for (int i = 0; i < 12; ++i) runs.push_back({i * 100000 + 7, std::string(300 + i, static_cast<char>('A' + i))});
  return runs;
}
// 1250000 bytes. The last run ends at 1100007 + 311 = 1100318, so the file closes with a hole.
constexpr std::int64_t kLastlogSize = 12 * 100000 + 50000;

// Writes the sparse file at path with its holes.
void WriteSparse(const std::string& path, std::int64_t realSize,
                 const std::vector<std::pair<std::int64_t, std::string>>& runs) {
  fs::create_directories(fs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const auto& [off, data] : runs) {
    // Seeking past the end before writing is what leaves the hole between two runs.
    ASSERT_EQ(::fseeko(f, off, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  // Closed first so that buffered data reaches the file; the resize then adds the hole at its end.
  std::fclose(f);
  fs::resize_file(path, static_cast<std::uintmax_t>(realSize));
}

// The GNU tar options of every sparse format it writes.
const std::vector<std::string>& SparseFormats() {
  // An element may hold two options: the tests put it unquoted into a shell command, which splits
  // it.
  static const std::vector<std::string> formats{
      "--format=gnu", "--format=oldgnu", "--format=posix --sparse-version=0.0",
      "--format=posix --sparse-version=0.1", "--format=posix --sparse-version=1.0"};
  return formats;
}

struct ReadEntry {
  TarHeader header;
  std::string content;
};

// Every entry with its whole content, read through the reader.
Result<std::vector<ReadEntry>> ReadWithContent(const std::string& data) {
  std::size_t pos = 0;
  TarReader tr([&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  });
  std::vector<ReadEntry> out;
  for (;;) {
    ASSIGN_OR_RETURN(auto h, tr.Next());
    if (!h) return out;
    ReadEntry e{*h, ""};
    char buf[7000];  // an odd size: reads end inside holes and runs
    for (;;) {
      ASSIGN_OR_RETURN(auto r, tr.Read(buf, sizeof buf));
      // Zero ends this entry, not the archive; the outer loop then asks for the next header.
      if (r == 0) break;
      e.content.append(buf, r);
    }
    out.push_back(std::move(e));
  }
}

TEST(TarReader, GnuSparseFilesOfEveryFormatReadAsTheirRealContent) {
  if (!testutil::HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed to write sparse archives";
  testutil::TempDir dir;
  WriteSparse(dir / "var/log/lastlog", kLastlogSize, LastlogRuns());
  testutil::WriteFile(dir / "var/log/zz-after", "read after the sparse file\n");
  const std::string want = SparseContent(kLastlogSize, LastlogRuns());
  for (const auto& format : SparseFormats()) {
    SCOPED_TRACE(format);
    std::string tarPath = dir / "l.tar";
    ASSERT_EQ(testutil::Sh(Sprintf("tar -C %s %s --sparse -cf %s var/log/lastlog var/log/zz-after", dir.path(),
                                   format, tarPath)),
              0);
    auto es = ReadWithContent(testutil::Slurp(tarPath));
    ASSERT_THAT(es, IsOk());
    ASSERT_EQ(es->size(), 2u);
    const auto& sparse = (*es)[0];
    EXPECT_EQ(sparse.header.Name, "var/log/lastlog");
    // The old GNU format stores these entries under type 'S'. The reader has to report '0', since
    // isStageableType would refuse an 'S'.
    EXPECT_EQ(sparse.header.Typeflag, '0');
    EXPECT_TRUE(sparse.header.Sparse);
    // The size with its holes, not the number of bytes stored in the archive.
    EXPECT_EQ(sparse.header.Size, kLastlogSize);
    // Compared inside EXPECT_TRUE so that a mismatch does not print over a million bytes.
    EXPECT_TRUE(sparse.content == want) << "content differs";
    // The stream is still followed after the file's map and data.
    EXPECT_EQ((*es)[1].header.Name, "var/log/zz-after");
    EXPECT_FALSE((*es)[1].header.Sparse);
    EXPECT_EQ((*es)[1].content, "read after the sparse file\n");
  }
}

// One raw 512-byte header with a valid checksum; fill sets the fields.
std::string RawHeader(const std::string& name, char type, std::int64_t size, const char* magic,
                      const std::function<void(char*)>& fill = nullptr) {
  char h[512];
  std::memset(h, 0, sizeof h);
  std::strncpy(h, name.c_str(), 100);
  octal(h + 100, 8, 0644);
  octal(h + 108, 8, 0);
  octal(h + 116, 8, 0);
  octal(h + 124, 12, static_cast<std::uint64_t>(size));
  octal(h + 136, 12, 0);
  h[156] = type;
  // Eight bytes are copied, so magic must hold the magic and the version together.
  std::memcpy(h + 257, magic, 8);
  // Runs before the checksum is taken, so that the fields it sets are counted.
  if (fill) fill(h);
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  return std::string(h, sizeof h);
}

std::string Padded(std::string data) {
  // Data that already fills whole blocks, or is empty, gains nothing.
  data.append((512 - data.size() % 512) % 512, '\0');
  return data;
}

// An old GNU sparse entry: the first four segments in the header, the rest
// in extension blocks of 21.
std::string OldGnuSparse(const std::string& name, std::int64_t realSize,
                         const std::vector<TarReader::Segment>& segs, const std::string& stored) {
  // A segment takes 24 bytes: a 12-byte offset followed by a 12-byte length.
  auto entry = [](char* at, const TarReader::Segment& s) {
    octal(at, 12, static_cast<std::uint64_t>(s.offset));
    octal(at + 12, 12, static_cast<std::uint64_t>(s.length));
  };
  // The header's size field counts the stored bytes alone; the real size has its own field at 483.
  // Two blanks and a NUL after "ustar" are the old GNU magic.
  std::string out = RawHeader(name, 'S', static_cast<std::int64_t>(stored.size()), "ustar  \0", [&](char* h) {
    for (std::size_t i = 0; i < segs.size() && i < 4; ++i) entry(h + 386 + 24 * i, segs[i]);
    // The four segments fill bytes 386 to 481, and this flag says that an extension block follows
    // the header.
    h[482] = segs.size() > 4 ? 1 : 0;
    octal(h + 483, 12, static_cast<std::uint64_t>(realSize));
  });
  // 30 segments, for example, would go 4 into the header, 21 into a first block and 5 into a
  // second. 21 segments fill 504 bytes, and the flag right after them is set in the first block
  // but not in the second.
  for (std::size_t i = 4; i < segs.size(); i += 21) {
    char b[512];
    std::memset(b, 0, sizeof b);
    for (std::size_t j = 0; j < 21 && i + j < segs.size(); ++j) entry(b + 24 * j, segs[i + j]);
    b[504] = i + 21 < segs.size() ? 1 : 0;
    out.append(b, sizeof b);
  }
  return out + Padded(stored);
}

// A pax header of records "key=value" before the entry.
std::string PaxEntry(const std::vector<std::string>& records, const std::string& name, const std::string& stored) {
  std::string body;
  for (const auto& r : records) {
    // The length counts its own digits.
    const std::size_t rest = r.size() + 2;
    // "GNU.sparse.offset=0" has 19 characters, so rest is 21 with the blank and the newline. The
    // guess of 22 needs two digits, which makes 23, and 23 holds.
    std::size_t len = rest + 1;
    while (len != rest + std::to_string(len).size()) len = rest + std::to_string(len).size();
    body += std::to_string(len) + " " + r + "\n";
  }
  // The records form an entry of their own, type 'x', and describe the entry that follows it.
  return RawHeader("PaxHeaders/x", 'x', static_cast<std::int64_t>(body.size()), "ustar\0" "00") + Padded(body) +
         RawHeader(name, '0', static_cast<std::int64_t>(stored.size()), "ustar\0" "00") + Padded(stored);
}

TEST(TarReader, SparseEntriesThatCannotBeFollowedFailWithTheirName) {
  // Put behind each archive: a broken entry must not be passed over to reach this one, and a
  // well-formed one must lead to it.
  const std::string after = Tar({{"after", '0', "x"}});
  const std::string k1024(1024, 'd');
  // Segments are {offset, length}. {512, 512} starts before {0, 1024} has ended; {4096, 512} ends
  // at 4608, past a real size of 4096; and 512 + 1024 = 1536 is more than the 1024 bytes stored.
  struct Case {
    std::string name, archive, want;
  } cases[] = {
      {"overlapping segments", OldGnuSparse("f", 8192, {{0, 1024}, {512, 512}}, k1024 + std::string(512, 'e')),
       "\"f\" has data segments that overlap or are out of order"},
      {"a segment past the real size", OldGnuSparse("f", 4096, {{0, 512}, {4096, 512}}, k1024),
       "\"f\" has a data segment that ends past its real size of 4096 bytes"},
      {"segments that are not the stored data", OldGnuSparse("f", 8192, {{0, 512}, {4096, 1024}}, k1024),
       "\"f\" has data segments of 1536 bytes in all, but the archive stores 1024"},
      {"a later sparse format", PaxEntry({"GNU.sparse.major=2", "GNU.sparse.minor=0", "GNU.sparse.realsize=10"},
                                         "GNUSparseFile.1/f", Padded("1\n0\n10\n") + "0123456789"),
       "\"GNUSparseFile.1/f\" is in the sparse format 2.0, which is not read"},
      {"a map that runs past the data",
       PaxEntry({"GNU.sparse.major=1", "GNU.sparse.minor=0", "GNU.sparse.name=f", "GNU.sparse.realsize=10"},
                "GNUSparseFile.1/f", "3\n0\n1\n"),
       "\"f\" has a sparse map that runs past the entry's data"},
      {"an offset without its length",
       PaxEntry({"GNU.sparse.size=10", "GNU.sparse.offset=0"}, "f", "0123456789"),
       "\"f\" has an offset record without its length"},
      {"a map of odd length", PaxEntry({"GNU.sparse.size=10", "GNU.sparse.map=0,4,8"}, "f", "0123"),
       "\"f\" has a sparse map with an offset and no length"},
      {"a declared count that differs",
       PaxEntry({"GNU.sparse.size=10", "GNU.sparse.numblocks=2", "GNU.sparse.map=0,4"}, "f", "0123"),
       "\"f\" has 1 data segments, not the 2 its header declares"},
  };
  // Among the pax cases, "3\n0\n1\n" announces three segments but holds a single pair, "0,4,8"
  // leaves offset 8 without a length, and "0,4" is one segment where the header declares two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadWithContent(c.archive + after);
    ASSERT_FALSE(r.ok());
    // Checks the kind of error as well as its text, since callers may test either.
    EXPECT_TRUE(r.error().Is(ErrUnreadableSparse())) << r.error().Message();
    EXPECT_EQ(r.error().Message(), "archive/tar: unreadable sparse file: " + c.want);
  }
  // The same shapes, well formed, read (and what follows them too).
  auto ok = ReadWithContent(OldGnuSparse("f", 8192, {{0, 512}, {4096, 512}}, k1024) + after);
  ASSERT_THAT(ok, IsOk());
  ASSERT_EQ(ok->size(), 2u);
  // The archive stores the data without its holes: the first 512 bytes belong at offset 0, the
  // next 512 at 4096.
  EXPECT_TRUE((*ok)[0].content == SparseContent(8192, {{0, k1024.substr(0, 512)}, {4096, k1024.substr(512)}}));
  EXPECT_EQ((*ok)[1].header.Name, "after");
  auto pax = ReadWithContent(PaxEntry({"GNU.sparse.size=10", "GNU.sparse.map=2,3,8,2"}, "p", "abcde") + after);
  ASSERT_THAT(pax, IsOk());
  // The map 2,3,8,2 puts "abc" at 2 and "de" at 8 in a file of 10 bytes. The length is given
  // because the literal contains NULs.
  EXPECT_EQ((*pax)[0].content, std::string("\0\0abc\0\0\0de", 10));
}

TEST(TarReader, ALoneZeroBlockBeforeMoreEntriesIsAnError) {
  std::string a = Tar({{"a", '0', "abc"}});
  std::string b = Tar({{"b", '0', "def"}});
  // One zero block, then another entry: the stream has not been followed.
  std::string lone = a.substr(0, a.size() - 1024) + std::string(512, '\0') + b;
  // The first archive lost both its end blocks and got one back, with the header of "b" right
  // behind it. Stopping quietly at that block would lose "b" without a word.
  auto r = ReadAll(lone);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrInvalidTarHeader()));
  EXPECT_EQ(r.error().Message(), "archive/tar: invalid tar header: a lone zero block is followed by more entries");
  // The usual ends: two zero blocks and more padding, or one and the end of the stream.
  auto padded = ReadAll(a + std::string(8192, '\0'));
  ASSERT_THAT(padded, IsOk());
  EXPECT_EQ(padded->size(), 1u);
  auto one = ReadAll(a.substr(0, a.size() - 512));
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(one->size(), 1u);
}

TEST_F(Unpack, SparseFileInALayerIsStagedWithItsHolesAndTheLayerGoesOn) {
  if (!testutil::HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed to write sparse archives";
  testutil::TempDir dir;
  WriteSparse(dir / "var/log/lastlog", kLastlogSize, LastlogRuns());
  testutil::WriteFile(dir / "var/lib/dpkg/status", "Package: hello\n");
  const std::string want = SparseContent(kLastlogSize, LastlogRuns());
  for (const auto& format : SparseFormats()) {
    SCOPED_TRACE(format);
    std::string tarPath = dir / "l.tar";
    ASSERT_EQ(testutil::Sh(Sprintf("tar -C %s %s --sparse -cf %s var/log/lastlog var/lib/dpkg/status", dir.path(),
                                   format, tarPath)),
              0);
    // The archive is used as tar wrote it, as the image's one layer.
    auto img = std::make_shared<memImage>(std::vector<std::string>{testutil::Slurp(tarPath)});
    ImageUnpacker u(img, img->cfg_, 0, {});
    auto r = u.unpack();
    ASSERT_THAT(r, IsOk());
    EXPECT_THAT((*r)[0].fileList, ElementsAre("/var/log/lastlog", "/var/lib/dpkg/status"));
    EXPECT_TRUE(testutil::Slurp(Staged("/var/log/lastlog")) == want);
    EXPECT_EQ(testutil::Slurp(Staged("/var/lib/dpkg/status")), "Package: hello\n");
    struct stat st {};
    ASSERT_EQ(::stat(Staged("/var/log/lastlog").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kLastlogSize);
    // st_blocks counts units of 512 bytes. The runs hold 3666 bytes in all, so staying under a
    // quarter of the 1250000 shows that the holes were kept.
    EXPECT_LT(st.st_blocks * 512, kLastlogSize / 4) << "the holes were written out";
    // The formats share one staging directory, so this tree goes before the next format is judged
    // by its own files.
    fs::remove_all(Staged("/var"));
  }
}

TEST_F(Unpack, AHugeSparseFileCostsOnlyItsData) {
  // 6 GiB (the most an octal field holds is 8 GiB) of which 512 bytes are
  // data: staged at once, the hole never read as zeros.
  constexpr std::int64_t kReal = std::int64_t{6} << 30;
  // The second segment is empty and starts exactly at the real size, which is still within bounds.
  // The one before it covers the last 512 bytes.
  std::string layer = OldGnuSparse("big", kReal, {{kReal - 512, 512}, {kReal, 0}}, std::string(512, 'z'));
  // OldGnuSparse() adds no end blocks, so this entry follows directly and brings the end of the
  // archive with it.
  layer += Tar({{"after", '0', "a"}});
  auto img = std::make_shared<memImage>(std::vector<std::string>{layer});
  ImageUnpacker u(img, img->cfg_, 0, {});
  auto r = u.unpack();
  ASSERT_THAT(r, IsOk());
  EXPECT_THAT((*r)[0].fileList, ElementsAre("/big", "/after"));
  struct stat st {};
  ASSERT_EQ(::stat(Staged("/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kReal);
  // Less than 1 MiB on disk for a file of 6 GiB.
  EXPECT_LT(st.st_blocks * 512, std::int64_t{1} << 20);
  // The per-file limit measures the real size.
  auto img2 = std::make_shared<memImage>(std::vector<std::string>{layer});
  // The limit of 1 MiB lies between the 512 bytes stored and the 6 GiB of real size, so the
  // outcome shows which of the two is measured.
  ImageUnpacker u2(img2, img2->cfg_, 1 << 20, {});
  auto r2 = u2.unpack();
  ASSERT_THAT(r2, IsOk());
  // To get here the reader steps over the refused entry's stored block, not over the length in its
  // header.
  EXPECT_THAT((*r2)[0].fileList, ElementsAre("/after"));
  EXPECT_THAT(rec_->Lines(), Contains(HasSubstr("Skipping large file 'big' - size: 6442450944 bytes")));
}

TEST_F(Unpack, ALayerThatFailsIsNamedWithItsImageAndEntry) {
  std::string good = Tar({{"etc/a", '0', std::string(2000, 'a')}, {"etc/b", '0', "b"}});
  // The header and 700 of the 2000 bytes of etc/a: the entry has been accepted and is being
  // written when the data runs out, so the message can name it.
  std::string cut = good.substr(0, 512 + 700);
  struct Case {
    std::string layer, type, cause;
  } cases[] = {
      {cut, "InvalidImageFormat", "at entry \"etc/a\": unexpected EOF"},
      {OldGnuSparse("var/log/lastlog", 100, {{0, 512}}, std::string(512, 'x')), "InvalidImageFormat",
       "archive/tar: unreadable sparse file: \"var/log/lastlog\" has a data segment that ends past its real size of "
       "100 bytes"},
  };
  for (const auto& c : cases) {
    // The failing layer goes on top, so it is the first one read.
    auto img = std::make_shared<memImage>(std::vector<std::string>{Tar({{"base", '0', "b"}}), c.layer});
    ImageUnpacker u(img, img->cfg_, 0, {});
    // Ends up in the message after "of"; left empty, that part is dropped.
    u.source = "image tarball img.tar";
    auto r = u.unpack();
    ASSERT_FALSE(r.ok());
    auto* ke = r.error().As<sbomclient::KestrixError>();
    ASSERT_NE(ke, nullptr) << r.error().Message();
    // The type follows from the cause and is not the traversal failure that layerFailure passes as
    // its fallback.
    EXPECT_EQ(ke->ErrorType, c.type);
    // Index 1 is the top layer, counted as [1/2]. The cut file fails while being staged, so "at
    // entry" follows after a blank; the sparse entry fails in Next(), where no entry is set yet,
    // and its cause follows after a colon.
    EXPECT_EQ(ke->ErrorMsg, "failed to unpack layer " + img->cfg_->RootFS.DiffIDs[1] + " [1/2] of image tarball "
                                "img.tar" + (c.cause.starts_with("at") ? " " : ": ") + c.cause);
  }
}

}  // namespace
}  // namespace kestrix::artifacts::container

/*
 * Tests the locked release and the repository kind, partly on directory trees from the test data
 * and partly on files held in memory. MemFS and MemFile supply just the calls the retriever makes,
 * Open, ReadDir, Read and Close, while the remaining reading calls answer with an error or a bare
 * size. The table tests place a text at the path the retriever looks for and compare either the
 * answer or the exact error message. An empty expected text stands for the error case.
 */
#include "internal/rhelstatus/rhelstatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "internal/artifacts/artifactstest/hosttree.h"
#include "internal/common/fs.h"
#include "internal/testutil/matchers.h"

namespace kestrix::rhelstatus {
namespace {

// A file held in memory.
class MemFile : public artifacts::File {
 public:
  explicit MemFile(std::string data) : data_(std::move(data)) {}
  Error Close() override { return {}; }
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Reading stops at the end of the data and then gives 0, which the readers take as the end of
    // the file: 5 bytes read with room for 8192 give 5, then 0.
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override { return Error::New("unused"); }
  Result<std::int64_t> Seek(std::int64_t, int) override { return Error::New("unused"); }
  Result<FileInfo> Stat() override { return FileInfo{"", static_cast<std::int64_t>(data_.size()), 0, 0}; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Files in memory; a directory's entries are the files directly below it.
class MemFS : public artifacts::FS {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> dirs;  // extra directory entries, e.g. "/etc/yum.repos.d/x.repo"

  Result<std::unique_ptr<artifacts::File>> Open(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return PathError("open", path, ENOENT);
    // Every Open makes a new MemFile that starts at position 0. This matters because one
    // repository file may be opened twice, once for E4S and once for EUS.
    return std::unique_ptr<artifacts::File>(std::make_unique<MemFile>(it->second));
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    std::map<std::string, DirEntry> out;
    std::string prefix = path + "/";
    for (auto& [p, c] : files) {
      // A further slash behind the prefix means the file lies in a subdirectory, so
      // "/etc/yum.repos.d/sub/a.repo" is no entry of "/etc/yum.repos.d".
      if (p.starts_with(prefix) && p.find('/', prefix.size()) == std::string::npos) {
        out[p.substr(prefix.size())] = {p.substr(prefix.size()), 0};
      }
    }
    // Directories are entered after the files, so a path present in both ends up listed as a
    // directory.
    for (auto& d : dirs) {
      if (d.starts_with(prefix)) out[d.substr(prefix.size())] = {d.substr(prefix.size()), ModeDir};
    }
    // A directory without entries counts as missing. The tests that fill only one repository
    // directory therefore also pass through the retriever's skipping of the other.
    if (out.empty()) return PathError("open", path, ENOENT);
    std::vector<DirEntry> v;
    // The map hands the entries out sorted by name, which makes the order in which files are
    // visited the same in every run.
    for (auto& [n, e] : out) v.push_back(e);
    return v;
  }
  Result<std::string> ReadFile(const std::string& path) override { return Error::New("unused"); }
  Result<FileInfo> Stat(const std::string& path) override { return Error::New("unused"); }
};

// "/x" is FIXTURE/x on the host.
class FixtureFS : public artifacts::artifactstest::HostTreeFS {
 public:
  explicit FixtureFS(const std::string& name) : HostTreeFS(std::string(KX_TESTDATA_DIR) + "/" + name) {}
};

// ---- locked version ----

TEST(LockedVersion, FromDnfVarsTrimmed) {
  FixtureFS fs("locked");
  auto v = NewRHELStatusRetriever(fs).GetLockedVersion();
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*v, "8.6");
}

TEST(LockedVersion, FromReleaseCache) {
  FixtureFS fs("cache");
  auto v = NewRHELStatusRetriever(fs).GetLockedVersion();
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*v, "9.2");
}

struct LockedCase {
  const char* label;
  // No value means that the file does not exist, which is different from a file with empty
  // content.
  std::optional<std::string> dnfVars, cache;
  std::string want;  // empty: "no locked version detected"
};

class LockedVersions : public ::testing::TestWithParam<LockedCase> {};

TEST_P(LockedVersions, Sources) {
  MemFS fs;
  if (GetParam().dnfVars) fs.files["/etc/dnf/vars/releasever"] = *GetParam().dnfVars;
  if (GetParam().cache) fs.files["/var/lib/rhsm/cache/releasever.json"] = *GetParam().cache;
  auto v = NewRHELStatusRetriever(fs).GetLockedVersion();
  if (GetParam().want.empty()) {
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().Message(), "no locked version detected");
  } else {
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, GetParam().want);
  }
}

// In the white-space case the first file trims to nothing, so the cache decides. The cache text "
// 9.0 " keeps its blanks, since only the first file is trimmed. An empty text, a number in place
// of a text, broken JSON and two missing files all end in the same error, as the reason for a
// failed source is not passed on.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockedVersions,
    ::testing::Values(LockedCase{"DnfVarsWins", "8.6\n", R"({"releaseVer":"8.4"})", "8.6"},
                      LockedCase{"WhiteSpaceOnlyFallsBack", " \t\n", R"({"releaseVer":"8.8"})", "8.8"},
                      LockedCase{"CacheUntrimmed", std::nullopt, R"({"releaseVer":" 9.0 "})", " 9.0 "},
                      LockedCase{"CacheKeyCaseInsensitive", std::nullopt, R"({"ReleaseVER":"9.1"})", "9.1"},
                      LockedCase{"OnlyFirstJSONValue", std::nullopt, R"({"releaseVer":"9.3"} {"x": trailing)", "9.3"},
                      LockedCase{"CacheEmptyText", std::nullopt, R"({"releaseVer":""})", ""},
                      LockedCase{"CacheWrongType", std::nullopt, R"({"releaseVer":9})", ""},
                      LockedCase{"CacheBroken", std::nullopt, R"({"releaseVer":)", ""},
                      LockedCase{"Neither", std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- EUS / E4S repositories ----

TEST(EUSRepoInfo, FixtureWithEUSAndDisabledE4S) {
  FixtureFS fs("eus");  // redhat.repo.bak holds an enabled E4S repository but is not a .repo file
  auto v = NewRHELStatusRetriever(fs).GetEUSRepoInfo();
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*v, "EUS");
}

// Guards against returning as soon as an EUS repository is found: the directory read later must
// still be able to change the answer.
TEST(EUSRepoInfo, E4SInALaterDirectoryOutweighsEUS) {
  FixtureFS fs("e4s");
  auto v = NewRHELStatusRetriever(fs).GetEUSRepoInfo();
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*v, "E4S");
}

struct RepoCase {
  const char* label;
  std::string content;
  std::string want;  // "EUS", "E4S" or empty for none
};

class RepoFiles : public ::testing::TestWithParam<RepoCase> {};

TEST_P(RepoFiles, Answer) {
  MemFS fs;
  fs.files["/etc/yum.repos.d/redhat.repo"] = GetParam().content;
  auto v = NewRHELStatusRetriever(fs).GetEUSRepoInfo();
  if (GetParam().want.empty()) {
    // Printing the value on failure shows which kind was found where none was expected.
    ASSERT_FALSE(v.ok()) << *v;
    EXPECT_EQ(v.error().Message(), "no EUS/E4S subscription detected");
  } else {
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, GetParam().want);
  }
}

// The cases follow the section state. A setting before the first header or under [plain] does not
// count, and a value must be exactly "1", so "true" fails. The over-long line has 1 + 65536 =
// 65537 bytes, above the limit of 65535, so the scan ends before it reaches enabled=1 and finds
// nothing. With the setting ahead of the long line, the answer is given before that line matters.
// The last case has no final newline and must still count.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepoFiles,
    ::testing::Values(
        RepoCase{"EUS", "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=1\n", "EUS"},
        RepoCase{"BlanksAroundEquals", "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled = 1\n", "EUS"},
        RepoCase{"CRLF", "[rhel-8-for-x86_64-baseos-eus-rpms]\r\nenabled=1\r\n", "EUS"},
        RepoCase{"TrailingComment", "[rhel-8-for-x86_64-baseos-eus-rpms] # x\nenabled=1 # on\n", "EUS"},
        RepoCase{"Disabled", "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=0\n", ""},
        RepoCase{"EnabledTrue", "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=true\n", ""},
        RepoCase{"CommentedOut", "[rhel-8-for-x86_64-baseos-eus-rpms]\n# enabled=1\n", ""},
        RepoCase{"E4S", "[rhel-9-for-x86_64-appstream-e4s-rpms]\nenabled=1\n", "E4S"},
        RepoCase{"Rhel10", "[rhel-10-for-aarch64-baseos-eus-rpms]\nenabled=1\n", "EUS"},
        RepoCase{"Rhel7NeverCounts", "[rhel-7-server-eus-rpms]\nenabled=1\n", ""},
        RepoCase{"Rhui", "[rhel-8-baseos-eus-rhui-rpms]\nenabled=1\n", "EUS"},
        RepoCase{"BeforeFirstSection", "enabled=1\n[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=0\n", ""},
        RepoCase{"OtherSectionAfter", "[rhel-8-for-x86_64-baseos-eus-rpms]\n[plain]\nenabled=1\n", ""},
        RepoCase{"InnerBlanksInHeader", "[  rhel-8-for-x86_64-baseos-eus-rpms  ]\nenabled=1\n", "EUS"},
        RepoCase{"OverlongLineEndsTheFile",
                 "[rhel-8-for-x86_64-baseos-eus-rpms]\n#" + std::string(65536, 'x') + "\nenabled=1\n", ""},
        RepoCase{"OverlongLineAfterTheAnswer",
                 "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=1\n#" + std::string(70000, 'x') + "\n", "EUS"},
        RepoCase{"EnabledOnLastLineWithoutNewline", "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=1", "EUS"}),
    [](const auto& info) { return std::string(info.param.label); });

// All three files hold an enabled EUS repository, and each is passed over for its own reason:
// ".repo.bak" has the wrong ending, ".REPO" fails because the ending is compared with regard to
// letter case, and x.repo is listed as a directory.
TEST(EUSRepoInfo, OnlyRegularRepoFilesAreRead) {
  MemFS fs;
  fs.files["/etc/yum.repos.d/redhat.repo.bak"] = "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=1\n";
  fs.files["/etc/yum.repos.d/x.REPO"] = "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=1\n";
  fs.files["/etc/yum.repos.d/x.repo"] = "[rhel-8-for-x86_64-baseos-eus-rpms]\nenabled=1\n";
  fs.dirs.push_back("/etc/yum.repos.d/x.repo");  // listed as a directory: skipped
  EXPECT_THAT(NewRHELStatusRetriever(fs).GetEUSRepoInfo(), ::kestrix::testutil::HasMessage("no EUS/E4S subscription detected"));
}

// Two EUS files come first in the first directory, and the single E4S file lies in the second, so
// the search has to go on past both.
TEST(EUSRepoInfo, E4SAnywhereOutweighsEUS) {
  MemFS fs;
  fs.files["/etc/yum.repos.d/a.repo"] = "[rhel-9-for-x86_64-baseos-eus-rpms]\nenabled=1\n";
  fs.files["/etc/yum.repos.d/b.repo"] = "[rhel-9-for-x86_64-baseos-eus-rpms]\nenabled=1\n";
  fs.files["/etc/distro.repos.d/c.repo"] = "[rhel-9-for-x86_64-appstream-e4s-rpms]\nenabled=1\n";
  EXPECT_EQ(*NewRHELStatusRetriever(fs).GetEUSRepoInfo(), "E4S");
}

// One enabled E4S repository answers yes for E4S and no for EUS. A file that cannot be opened
// gives a plain false, not an error.
TEST(EUSRepoInfo, KindsAreExclusive) {
  MemFS fs;
  fs.files["/r.repo"] = "[rhel-9-for-x86_64-appstream-e4s-rpms]\nenabled=1\n";
  EXPECT_TRUE(repoFileHasSubscription(fs, "/r.repo", "E4S"));
  EXPECT_FALSE(repoFileHasSubscription(fs, "/r.repo", "EUS"));
  EXPECT_FALSE(repoFileHasSubscription(fs, "/missing.repo", "EUS"));
}

// The name is searched for anywhere in the text and with regard to letter case, so a suffix such
// as " Server" is accepted and the lower-case form is not.
TEST(RHELDistribution, NameTest) {
  EXPECT_TRUE(IsRHELDistribution("Red Hat Enterprise Linux"));
  EXPECT_TRUE(IsRHELDistribution("Red Hat Enterprise Linux Server"));
  EXPECT_FALSE(IsRHELDistribution("red hat enterprise linux"));
  EXPECT_FALSE(IsRHELDistribution("Rocky Linux"));
}

}  // namespace
}  // namespace kestrix::rhelstatus

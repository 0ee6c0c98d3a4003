/*
 * Tries the probe two ways: over fixture directories on the host, seen as an artifacts::FS, and
 * over status texts held in memory. For the second, StatusView answers Open with a MemFile and
 * records the path asked for and the number of closes, so the table of cases checks the probe's
 * handling of the file along with its answer.
 */
#include "internal/ubuntuprostatus/ubuntuprostatus.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/artifacts/artifactstest/hosttree.h"
#include "internal/common/fs.h"
#include "internal/testutil/matchers.h"

namespace kestrix::ubuntuprostatus {
namespace {

// "/x" is FIXTURE/x on the host.
class FixtureFS : public artifacts::artifactstest::HostTreeFS {
 public:
  explicit FixtureFS(const std::string& name) : HostTreeFS(std::string(KX_TESTDATA_DIR) + "/" + name) {}
};

// A file over a string. It counts closes in an int owned by the view, which must therefore outlive
// it. Only Close and sequential Read work; the other calls return an error, so a probe that came
// to need them would fail its cases.
class MemFile : public artifacts::File {
 public:
  MemFile(std::string data, int* closes) : data_(std::move(data)), closes_(closes) {}
  Error Close() override {
    ++*closes_;
    return {};
  }
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Once pos_ reaches the end, k is 0, which the probe takes as the end of the file. Five bytes
    // read with n = 8192 give 5, then 0.
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Result<std::size_t> ReadAt(char*, std::size_t, std::int64_t) override { return Error::New("unused"); }
  Result<std::int64_t> Seek(std::int64_t, int) override { return Error::New("unused"); }
  Result<FileInfo> Stat() override { return Error::New("unused"); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  int* closes_;
};

// The status file's content, through the probe's own narrow view.
class StatusView : public UbuntuProSystemFS {
 public:
  explicit StatusView(std::optional<std::string> content) : content_(std::move(content)) {}
  Result<std::unique_ptr<artifacts::File>> Open(const std::string& path) override {
    opened = path;
    // No content means a missing file; an empty string is a file that exists with nothing in it.
    if (!content_) return PathError("open", path, ENOENT);
    return std::unique_ptr<artifacts::File>(std::make_unique<MemFile>(*content_, &closes));
  }
  // Public so that a test can look at them after the probe returns. opened holds the latest path,
  // closes adds up over the files handed out.
  std::string opened;
  int closes = 0;

 private:
  std::optional<std::string> content_;
};

TEST(ProSubscription, AttachedWithEsmInfraThroughAnArtifactView) {
  FixtureFS fs("attached");
  auto r = NewUbuntuProStatusRetriever(fs).IsProSubscription();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(*r);
}

TEST(ProSubscription, DetachedFixture) {
  FixtureFS fs("detached");
  auto r = NewUbuntuProStatusRetriever(fs).IsProSubscription();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_FALSE(*r);
}

TEST(ProSubscription, MissingFileGivesTheOpenError) {
  FixtureFS fs("none");
  auto r = NewUbuntuProStatusRetriever(fs).IsProSubscription();
  ASSERT_FALSE(r.ok());
  // The identity of the open error survives, so a caller can tell an absent status file from a
  // malformed one.
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
}

struct StatusCase {
  const char* label;
  std::string content;
  std::optional<bool> want;  // nullopt: a decoding error
};

class StatusFiles : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusFiles, Answer) {
  StatusView view(GetParam().content);
  auto r = NewUbuntuProStatusRetriever(view).IsProSubscription();
  EXPECT_EQ(view.opened, "/var/lib/ubuntu-advantage/status.json");
  // Checked ahead of the branch, because the file must be closed exactly once whether or not its
  // content decodes.
  EXPECT_EQ(view.closes, 1);
  if (!GetParam().want) {
    // Syntax errors and type errors share this prefix, so one check serves both kinds.
    EXPECT_THAT(r, ::kestrix::testutil::HasMessage(::testing::StartsWith("cannot decode /var/lib/ubuntu-advantage/status.json: ")));
  } else {
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, *GetParam().want);
  }
}

// NameExact and MemberCaseFolded mark the two sides of the matching rule: case is ignored in
// member names but counts in service names. NullMembers puts a null service ahead of the real one,
// which must not hide it. IgnoredMemberWrongType fails over version although the answer does not
// depend on it. The labels become test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusFiles,
    ::testing::Values(
        StatusCase{"Enabled", R"({"attached":true,"services":[{"name":"esm-infra","status":"enabled"}]})", true},
        StatusCase{"Disabled", R"({"attached":true,"services":[{"name":"esm-infra","status":"disabled"}]})", false},
        StatusCase{"NotAttached", R"({"attached":false,"services":[{"name":"esm-infra","status":"enabled"}]})", false},
        StatusCase{"OtherServiceOnly", R"({"attached":true,"services":[{"name":"esm-apps","status":"enabled"}]})", false},
        StatusCase{"NameExact", R"({"attached":true,"services":[{"name":"ESM-INFRA","status":"enabled"}]})", false},
        StatusCase{"MemberCaseFolded", R"({"Attached":true,"Services":[{"NAME":"esm-infra","Status":"enabled"}]})", true},
        StatusCase{"NoServices", R"({"attached":true})", false},
        StatusCase{"NullMembers", R"({"attached":true,"expires":null,"services":[null,{"name":"esm-infra","status":"enabled"}]})", true},
        StatusCase{"OnlyFirstValue", R"({"attached":true,"services":[{"name":"esm-infra","status":"enabled"}]} garbage)", true},
        StatusCase{"AttachedAsText", R"({"attached":"true","services":[{"name":"esm-infra","status":"enabled"}]})", std::nullopt},
        StatusCase{"ServiceNameNotText", R"({"attached":true,"services":[{"name":1,"status":"enabled"}]})", std::nullopt},
        StatusCase{"IgnoredMemberWrongType", R"({"attached":true,"version":3,"services":[]})", std::nullopt},
        StatusCase{"Empty", "", std::nullopt},
        StatusCase{"Truncated", R"({"attached":true,"serv)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UbuntuDistribution, NameTest) {
  EXPECT_TRUE(IsUbuntuDistribution("Ubuntu"));
  EXPECT_TRUE(IsUbuntuDistribution("Ubuntu 22.04.4 LTS"));
  // The search keeps case, so the lower-case form is not taken.
  EXPECT_FALSE(IsUbuntuDistribution("ubuntu"));
  EXPECT_FALSE(IsUbuntuDistribution("Debian GNU/Linux"));
}

}  // namespace
}  // namespace kestrix::ubuntuprostatus

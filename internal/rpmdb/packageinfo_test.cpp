/*
 * Checks how a list of header entries becomes a package record, and how that record yields full
 * file paths. The decoding tests build entries by hand with the Entries helper and pass its list
 * to getNEVRA, so no header blob or database takes part; the path test fills the directory and
 * base name fields directly. Failures are pinned by their exact message text, so rewording a
 * message in the decoder breaks these tests.
 */
#include "internal/rpmdb/packageinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/rpmdb/testblob.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::rpmdb {
namespace {

using testblob::be32s;
using testblob::str;
using ::testing::ElementsAre;

struct Entries {
  std::vector<std::string> keep;  // owns the bytes the entries point into
  std::vector<indexEntry> list;
  Entries& add(std::int32_t tag, std::uint32_t type, std::string data) {
    // Each entry views a string in keep. A reallocation would move the string objects, and with
    // them the bytes of short strings stored inside them, leaving earlier views dangling. Room for
    // 64 avoids that up to 64 entries; a longer list needs a larger reserve.
    keep.reserve(64);
    keep.push_back(std::move(data));
    indexEntry e;
    e.Info.Tag = tag;
    e.Info.Type = type;
    e.Data = keep.back();
    e.Length = static_cast<int>(e.Data.size());
    list.push_back(e);
    return *this;
  }
};

TEST(PackageInfo, FieldsDecodedFromTheirTags) {
  Entries e;
  e.add(RPMTAG_NAME, RPM_STRING_TYPE, str("bash"))
      .add(RPMTAG_VERSION, RPM_STRING_TYPE, str("5.1.8"))
      .add(RPMTAG_RELEASE, RPM_STRING_TYPE, "6.el9\0\0\0")
      .add(RPMTAG_EPOCH, RPM_INT32_TYPE, be32s({0}))
      .add(RPMTAG_VENDOR, RPM_STRING_TYPE, str("(none)"))
      .add(RPMTAG_LICENSE, RPM_STRING_TYPE, str("GPLv3+"))
      .add(RPMTAG_SOURCERPM, RPM_STRING_TYPE, str("(none)"))
      .add(RPMTAG_SUMMARY, RPM_I18NSTRING_TYPE, str("The shell") + str("Die Shell"))
      .add(RPMTAG_SIGMD5, RPM_INT32_TYPE, std::string("\x01\xab", 2))
      .add(RPMTAG_FILEMODES, RPM_INT16_TYPE, std::string("\x81\xed\x41\xed\x00", 5))
      .add(RPMTAG_REQUIRENAME, RPM_STRING_ARRAY_TYPE, str("a") + str("") + str("c"))
      .add(RPMTAG_SIZE, RPM_INT32_TYPE, be32s({1234, 99}))
      .add(RPMTAG_NAME, RPM_STRING_TYPE, str("bash2"))
      .add(4242, RPM_INT64_TYPE, std::string(8, '\0'));
  auto p = getNEVRA(e.list);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // The name tag was added twice, and the later entry wins.
  EXPECT_EQ(p->Name, "bash2");
  EXPECT_EQ(p->Release, "6.el9");
  // An epoch of 0 that is present must stay distinct from a missing one.
  ASSERT_TRUE(p->Epoch.has_value());
  EXPECT_EQ(*p->Epoch, 0);
  EXPECT_EQ(p->Vendor, "");
  EXPECT_EQ(p->SourceRpm, "");
  EXPECT_EQ(p->Summary, "The shell");
  EXPECT_EQ(p->SigMD5, "01ab");
  // Five bytes make two big-endian 16-bit modes; the odd last byte is dropped.
  EXPECT_THAT(p->FileModes, ElementsAre(0x81ed, 0x41ed));
  EXPECT_THAT(p->Requires, ElementsAre("a", "", "c"));
  EXPECT_EQ(p->Size, 1234);
}

TEST(PackageInfo, NoEpochTagLeavesEpochAbsent) {
  Entries e;
  e.add(RPMTAG_NAME, RPM_STRING_TYPE, str("x"));
  auto p = getNEVRA(e.list);
  ASSERT_THAT(p, IsOk());
  EXPECT_FALSE(p->Epoch.has_value());
  EXPECT_EQ(p->EpochNum(), 0);
}

TEST(PackageInfo, WrongTypesMakeTheHeaderUndecodable) {
  struct Case {
    std::int32_t tag;
    std::uint32_t type;
    std::string want;
  };
  const std::vector<Case> cases = {
      {RPMTAG_NAME, RPM_INT32_TYPE, "invalid tag name"},
      {RPMTAG_EPOCH, RPM_STRING_TYPE, "invalid tag epoch"},
      {RPMTAG_FILEMODES, RPM_INT32_TYPE, "invalid tag file-modes"},
      {RPMTAG_SUMMARY, RPM_STRING_ARRAY_TYPE, "invalid tag summary"},
      {RPMTAG_DIRNAMES, RPM_STRING_TYPE, "invalid tag dir names"},
      {RPMTAG_SIGPGP, RPM_STRING_TYPE, "invalid pgp signature"},
      {RPMTAG_MODULARITYLABEL, RPM_BIN_TYPE, "invalid tag modularitylabel"},
  };
  for (const auto& c : cases) {
    Entries e;
    // The four data bytes are the same in each case, so the tag and type pair alone decides the
    // message.
    e.add(c.tag, c.type, be32s({1}));
    auto p = getNEVRA(e.list);
    ASSERT_FALSE(p.ok()) << c.want;
    EXPECT_EQ(p.error().Message(), c.want);
  }
  Entries trunc;
  // An old-format tag, one length byte and version 3, with nothing after them: the next read finds
  // no bytes left, hence EOF.
  trunc.add(RPMTAG_RSAHEADER, RPM_BIN_TYPE, std::string("\x88\x15\x03", 3));
  auto p = getNEVRA(trunc.list);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "failed to parse rsa signature: EOF");
}

TEST(PackageInfo, InstalledFileNames) {
  PackageInfo p;
  p.Name = "demo";
  p.DirNames = {"/usr/bin/", "/etc/"};
  // Each index picks the directory of the base name at the same position: "cat" has index 0 and
  // lands in /usr/bin/.
  p.DirIndexes = {0, 1, 0};
  p.BaseNames = {"ls", "passwd", "cat"};
  auto files = p.InstalledFileNames();
  ASSERT_THAT(files, IsOk());
  EXPECT_THAT(*files, ElementsAre("/usr/bin/ls", "/etc/passwd", "/usr/bin/cat"));

  p.DirNames = {"/usr//lib/./x/../"};
  p.DirIndexes = {0};
  p.BaseNames = {"libz.so"};
  EXPECT_THAT(*p.InstalledFileNames(), ElementsAre("/usr/lib/libz.so"));

  // With one directory only index 0 is valid, so -1 and 1 test both sides of the range.
  for (const std::vector<std::int32_t>& bad : {std::vector<std::int32_t>{-1}, std::vector<std::int32_t>{1}}) {
    p.DirIndexes = bad;
    auto r = p.InstalledFileNames();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "invalid rpm demo");
  }
  // Both indexes are in range here, but there are two of them for one base name.
  p.DirIndexes = {0, 0};
  EXPECT_THAT(p.InstalledFileNames(), ::kestrix::testutil::HasMessage("invalid rpm demo"));
  PackageInfo none;
  EXPECT_TRUE(none.InstalledFileNames()->empty());
}

}  // namespace
}  // namespace kestrix::rpmdb

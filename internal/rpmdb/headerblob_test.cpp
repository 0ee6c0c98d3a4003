/*
 * Builds rpm header blobs in memory and checks what headerImport makes of them: the entries and
 * bytes that come out, or the error text a damaged blob gives. A Blob describes a region with
 * optional dribbles, or a legacy entry list without a region, and build() turns it into bytes.
 * Imported entries are views, so the tests that read them keep the blob in a local variable and
 * copy the data out through byTag. The last test calls strtaglen directly.
 */
#include "internal/rpmdb/headerblob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/rpmdb/testblob.h"
#include "internal/testutil/matchers.h"

namespace kestrix::rpmdb {
namespace {

using testblob::be32s;
using testblob::Blob;
using testblob::str;

// Copies each view into an owned string, keyed by tag. When two entries share a tag the later one
// wins, so a size check on the map counts distinct tags, not entries.
std::map<std::int32_t, std::string> byTag(const std::vector<indexEntry>& es) {
  std::map<std::int32_t, std::string> m;
  for (const auto& e : es) m[e.Info.Tag] = std::string(e.Data);
  return m;
}

// The shared valid blob, which other tests damage or extend. It mixes texts, an aligned number and
// a string array, so import has to handle both terminated and fixed-width values.
Blob nevra() {
  Blob b;
  b.region = {{1000, RPM_STRING_TYPE, 1, str("bash")},
              {1001, RPM_STRING_TYPE, 1, str("5.1.8")},
              {1003, RPM_INT32_TYPE, 1, be32s({1})},
              {1117, RPM_STRING_ARRAY_TYPE, 2, str("ls") + str("cat")}};
  return b;
}

TEST(HeaderBlob, RegionHeaderImportsItsEntriesButNotTheRegionEntry) {
  std::string blob = nevra().build();
  auto es = headerImport(blob);
  ASSERT_TRUE(es.ok()) << es.error().Message();
  auto m = byTag(*es);
  // Checked before the lookups below, because operator[] on a map adds an empty value for a tag
  // that is not there.
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1000], str("bash"));
  EXPECT_EQ(m[1003], be32s({1}));
  EXPECT_EQ(m[1117], str("ls") + str("cat"));
  // count() looks without inserting. The region entry is part of the stored index but must not
  // surface as package data.
  EXPECT_FALSE(m.count(RPMTAG_HEADERIMMUTABLE));
}

TEST(HeaderBlob, LegacyHeaderWithoutRegionImportsEverythingWithoutTrailer) {
  Blob b;
  b.legacy = {{1000, RPM_STRING_TYPE, 1, str("legacy")}, {1009, RPM_INT32_TYPE, 1, be32s({42})}};
  std::string blob = b.build();  // the entries point into it
  auto es = headerImport(blob);
  ASSERT_TRUE(es.ok()) << es.error().Message();
  // A text followed by another entry keeps the alignment gap before it.
  EXPECT_EQ(byTag(*es)[1000], str("legacy") + std::string(1, '\0'));
  EXPECT_EQ(byTag(*es)[1009], be32s({42}));
}

// Tag 1001 is also in the region and 1004 is not, so one dribble has to replace a value and the
// other has to add one, while the untouched tag 1000 keeps its region value.
TEST(HeaderBlob, DribblesReplaceRegionEntriesOfTheSameTag) {
  Blob b = nevra();
  b.dribbles = {{1001, RPM_STRING_TYPE, 1, str("5.2")}, {1004, RPM_STRING_TYPE, 1, str("added later")}};
  std::string blob = b.build();  // the entries point into it
  auto es = headerImport(blob);
  ASSERT_TRUE(es.ok()) << es.error().Message();
  auto m = byTag(*es);
  EXPECT_EQ(m[1001], str("5.2"));
  EXPECT_EQ(m[1004], str("added later"));
  EXPECT_EQ(m[1000], str("bash"));
}

TEST(HeaderBlob, StringArrayFollowedByAnEntryTakesItsLengthFromTheNextOffset) {
  Blob b;
  // Two texts declared, but the next entry starts after the padding byte.
  b.region = {{1117, RPM_STRING_ARRAY_TYPE, 2, str("a") + str("b") + std::string(1, 'x')},
              {1000, RPM_STRING_TYPE, 1, str("n")}};
  std::string blob = b.build();  // the entries point into it
  auto es = headerImport(blob);
  ASSERT_TRUE(es.ok()) << es.error().Message();
  // Two bytes for "a", two for "b" and the extra 'x' put the next entry at offset 5. Counting two
  // terminated texts would give 4, so 5 shows that the next offset decided.
  EXPECT_EQ(byTag(*es)[1117].size(), 5u);
}

TEST(HeaderBlob, DamagedBlobsAreRefusedWithTheirCause) {
  Blob oneDribble = nevra();
  oneDribble.dribbles = {{1004, RPM_STRING_TYPE, 1, str("x")}};
  Blob misaligned;
  // The fifth field forces the entry's offset. Offset 2 directly follows the two bytes of "a" but
  // is not a multiple of 4, as a 32-bit number needs.
  misaligned.legacy = {{1000, RPM_STRING_TYPE, 1, str("a")}, {1009, RPM_INT32_TYPE, 1, be32s({1}), 2}};
  Blob zeroTrailer = nevra();
  zeroTrailer.trailerOffset = 0;
  Blob badTrailer = nevra();
  badTrailer.trailerOffset = -17;
  Blob wrongDl = nevra();
  wrongDl.dlDelta = 4;
  Blob badType;
  badType.legacy = {{1000, 12, 1, str("a")}};
  Blob lowTag;
  lowTag.legacy = {{1000, RPM_STRING_TYPE, 1, str("a")}, {50, RPM_STRING_TYPE, 1, str("b")}};
  Blob unterminated;
  // A plain string may only have a count of 1. The data does hold two terminated texts, so it is
  // the type and count pair that has to be refused.
  unterminated.legacy = {{1000, RPM_STRING_TYPE, 2, str("a") + str("b")}};
  Blob pastEnd;
  pastEnd.legacy = {{1000, RPM_INT32_TYPE, 4, be32s({1})}};

  struct Case {
    std::string name;
    std::string blob;
    std::string want;
  };
  // Where the announced sizes matter the numbers are chosen around the total 8 + 16 * il + dl. For
  // "huge" that is 8 + 268435440 + 16 = 268435464, just over the limit of 268435456. In the
  // negative dl case 2147491848 - 2147483648 leaves only 8200, so a check of the total alone would
  // let the huge index through. "index missing" ends on an entry boundary and reads as a zero
  // entry, while "inside entry" ends after 4 of 16 bytes and is a read error.
  const std::vector<Case> cases = {
      {"empty", "", "failed to initialize header blob: invalid index length: EOF"},
      {"short il", std::string("\0\0", 2), "failed to initialize header blob: invalid index length: unexpected EOF"},
      {"short dl", be32s({1}) + std::string("\0", 1),
       "failed to initialize header blob: invalid data length: unexpected EOF"},
      {"no tags", be32s({0, 0}), "failed to initialize header blob: region no tags error"},
      {"huge", be32s({0x00ffffff, 16}),
       "failed to initialize header blob: blob size(268435464) BAD, 8 + 16 * il(16777215) + dl(16)"},
      {"huge dl", be32s({1, 0x7fffffff}),
       "failed to initialize header blob: blob size(2147483671) BAD, 8 + 16 * il(1) + dl(2147483647)"},
      {"negative dl hiding a huge index", be32s({134218240, 0x80000000u}),
       "failed to initialize header blob: blob size(8200) BAD, 8 + 16 * il(134218240) + dl(-2147483648)"},
      {"index missing", be32s({1, 0}),
       "failed to initialize header blob: failed to verify info: invalid tag info: {Tag:0 Type:0 Offset:0 Count:0}"},
      {"inside entry", be32s({1, 0, 1000}),
       "failed to initialize header blob: failed to read entry info: unexpected EOF"},
      {"misaligned", misaligned.build(),
       "failed to initialize header blob: failed to verify info: invalid align info: {Tag:1009 Type:4 Offset:2 "
       "Count:1}"},
      {"bad type", badType.build(),
       "failed to initialize header blob: failed to verify info: invalid type info: {Tag:1000 Type:12 Offset:0 "
       "Count:1}"},
      {"low tag", lowTag.build(),
       "failed to initialize header blob: failed to verify info: invalid tag info: {Tag:50 Type:6 Offset:2 Count:1}"},
      {"count 2 text", unterminated.build(),
       "failed to initialize header blob: failed to verify info: invalid data length info: {Tag:1000 Type:6 "
       "Offset:0 Count:2}"},
      {"past end", pastEnd.build(),
       "failed to initialize header blob: failed to verify info: invalid data length info: {Tag:1000 Type:4 "
       "Offset:0 Count:4}"},
      {"one dribble", oneDribble.build(), "failed to import header blob: the calculated length"},
      {"trailer offset 0", zeroTrailer.build(),
       "failed to initialize header blob: failed to verify region in the header blob: invalid region trailer"},
      {"trailer not 16s", badTrailer.build(),
       "failed to initialize header blob: failed to verify region in the header blob: invalid region size, region "
       "63"},
      {"dl past the blob", wrongDl.build(),
       "failed to initialize header blob: failed to verify info: invalid data length info"},
  };
  for (const auto& c : cases) {
    auto es = headerImport(c.blob);
    ASSERT_FALSE(es.ok()) << c.name;
    // Only the start of the message is compared, so a case can leave out the details that follow
    // its cause. The prefix also tells the stage: "one dribble" passes initialization and fails in
    // the import.
    EXPECT_THAT(es.error().Message(), ::testing::StartsWith(c.want)) << c.name;
  }
}

TEST(HeaderBlob, EveryTruncationOfAValidBlobIsRefused) {
  std::string blob = nevra().build();
  // Runs from the empty blob to one byte short of the full one. The common prefix demands that
  // each cut is noticed during initialization, before entries are built.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    std::string cut = blob.substr(0, n);
    EXPECT_THAT(headerImport(cut), ::kestrix::testutil::HasMessage(::testing::StartsWith("failed to initialize header blob: "))) << n;
  }
}

TEST(HeaderBlob, ManyEntriesOverTheSameBytesAreRefused) {
  // 20000 string arrays, all over one data area of zero bytes.
  testblob::Blob b;
  b.legacy.push_back({1000, RPM_STRING_ARRAY_TYPE, 0xffffffffu, std::string(4096, '\0')});
  // Empty data at a forced offset of 0 lays each of these over the first entry's 4096 bytes.
  // Scanning them one by one would read 20001 * 4096, about 82 million bytes, from an index of
  // only 320016 bytes, so the overlap itself must be refused.
  for (int i = 0; i < 20000; ++i) b.legacy.push_back({1001 + i, RPM_STRING_ARRAY_TYPE, 0xffffffffu, "", 0});
  std::string blob = b.build();  // the entries point into it
  auto es = headerImport(blob);
  ASSERT_FALSE(es.ok());
  EXPECT_THAT(es.error().Message(), ::testing::HasSubstr("entries overlap"));
}

TEST(HeaderBlob, StrtaglenStopsAtTheEndAndCountsOnlyTerminatedTexts) {
  std::string b = std::string("ab\0c\0", 5);
  // Both texts end within the range: 3 bytes for "ab" and 2 for "c". Asking for a third text still
  // gives 5, as the scan stops at the end, whereas a start at the end or an end beyond the blob
  // gives -1.
  EXPECT_EQ(strtaglen(b, 2, 0, 5), 5);
  EXPECT_EQ(strtaglen(b, 3, 0, 5), 5);
  EXPECT_EQ(strtaglen(b, 1, 5, 5), -1);
  EXPECT_EQ(strtaglen(b, 1, 0, 6), -1);
  // A huge count on data without zero bytes ends at once.
  EXPECT_EQ(strtaglen(std::string(8, 'x'), 0xffffffffu, 0, 8), 0);
}

}  // namespace
}  // namespace kestrix::rpmdb

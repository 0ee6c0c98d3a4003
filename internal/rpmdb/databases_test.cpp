/*
 * Builds small Berkeley DB, NDB and SQLite package databases, damages chosen bytes and checks
 * which headers the readers still list and what they report for the rest. The byte helpers feed
 * two builders, BDB and ndbFile, whose output goes to a temporary folder. Most tests then go
 * through listFile, which opens the file by path and collects packages and damage entries in one
 * call. Damage confined to a page, slot or header must leave the listing successful with the
 * intact headers in order, while an unusable file header fails the call. The last group compares
 * databases prepared by testfixtures and is skipped when those could not be made.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "internal/common/fs.h"
#include "internal/rpmdb/bdb.h"
#include "internal/rpmdb/ndb.h"
#include "internal/rpmdb/rpmdb.h"
#include "internal/rpmdb/sqlite3db.h"
#include "internal/rpmdb/testblob.h"
#include "internal/rpmdb/testfixtures.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::rpmdb {
namespace {

using testutil::TempDir;
using testutil::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lowest byte first whatever the host's own order: 3000 is 0x0BB8 and becomes B8 0B 00 00.
std::string le32s(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}
std::string be32str(std::uint32_t v) { return testblob::be32s({v}); }
std::string u32(std::uint32_t v, bool be) { return be ? be32str(v) : le32s(v); }
std::string u16(std::uint16_t v, bool be) {
  std::string s = be ? std::string{char(v >> 8), char(v & 0xff)} : std::string{char(v & 0xff), char(v >> 8)};
  return s;
}
// Overwrites in place, so the page keeps its size only while at + bytes.size() stays within it. A
// longer write would grow the string and shift every page that build() appends after it.
void put(std::string& page, std::size_t at, const std::string& bytes) { page.replace(at, bytes.size(), bytes); }

// The smallest header used here: tags 1000, 1001 and 1002 are name, version and release, and tests
// tell packages apart by the name alone.
std::string validBlob(const std::string& name) {
  testblob::Blob b;
  b.region = {{1000, RPM_STRING_TYPE, 1, testblob::str(name)},
              {1001, RPM_STRING_TYPE, 1, testblob::str("1.0")},
              {1002, RPM_STRING_TYPE, 1, testblob::str("1")}};
  return b.build();
}

std::vector<std::string> names(const std::vector<PackageInfo>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Name);
  return out;
}

Result<std::vector<PackageInfo>> listFile(const std::string& path, ContextPtr ctx = Context::Background(),
                                          std::vector<DamagedHeader>* damaged = nullptr) {
  // A failure to open and a failure to list both come back through the same Result, so a test that
  // expects an error need not know which step raised it.
  ASSIGN_OR_RETURN(auto db, Open(path));
  return db->ListPackagesWithContext(ctx, damaged);
}

// "number: text" of each skipped header.
std::vector<std::string> damagedText(const std::vector<DamagedHeader>& d) {
  // Uses the header number only. Damage to a page or slot has no single header number, so those
  // tests compare Place instead.
  std::vector<std::string> out;
  for (const auto& h : d) out.push_back(std::to_string(h.Number) + ": " + h.Err.Message());
  return out;
}

// --- Berkeley DB hash files made page by page ---------------------------------

struct BDB {
  // Set pageSize and be before the first call that touches a page: pages are allocated at the size
  // then in force, and fields already written are not converted afterwards.
  std::uint32_t pageSize = 512;
  bool be = false;
  std::vector<std::string> pages;  // page 0 is made by build()

  // Pages skipped over are created as zeros, which leaves their type byte 0. The reference is
  // valid only until a later call enlarges the vector, so take it again after adding pages.
  std::string& page(std::size_t n) {
    if (pages.size() <= n) pages.resize(n + 1, std::string(pageSize, '\0'));
    return pages[n];
  }
  // A hash page holding (key, value) item pairs as Berkeley DB lays them
  // out: from the page's end down, each key above its value. Values are
  // off-page references to firstPage, or on-page items (onPage, in order,
  // for each firstPage < 0; 11 zero bytes when onPage runs out).
  void hashPage(std::size_t n, const std::vector<std::int64_t>& firstPages, std::uint8_t type = 13,
                const std::vector<std::string>& onPage = {}, std::uint32_t firstKey = 100) {
    std::string& p = page(n);
    // Byte 25 is the page type, the last byte of the 26-byte page header; the index starts right
    // after it.
    p[25] = static_cast<char>(type);
    // Key and value each have their own index entry, so the count is twice the number of pairs:
    // three values give 6.
    put(p, 20, u16(static_cast<std::uint16_t>(2 * firstPages.size()), be));
    // Items are placed downwards from the page end. With 512-byte pages the first key starts at
    // 507 and an off-page value below it at 495, then the next key at 490.
    std::size_t at = pageSize, nextOnPage = 0;
    for (std::size_t i = 0; i < firstPages.size(); ++i) {
      // The key: the header number (pair number + firstKey) as rpm writes it.
      at -= 5;
      // One item type byte and four number bytes make the 5 bytes reserved above. The number is in
      // the file's byte order.
      put(p, at, std::string(1, '\1') + u32(static_cast<std::uint32_t>(firstKey + i), be));
      // Each pair takes two 16-bit index entries, key then value: pair 0 at 26 and 28, pair 1 at
      // 30 and 32.
      put(p, 26 + 4 * i, u16(static_cast<std::uint16_t>(at), be));
      // An off-page reference is 12 bytes: type, three unused bytes, page number at 4 and length
      // at 8. The length stays zero here, so the tests that read such values expect them whole
      // without it.
      std::string item(12, '\0');
      if (firstPages[i] >= 0) {
        item[0] = 3;
        put(item, 4, u32(static_cast<std::uint32_t>(firstPages[i]), be));
      } else {
        // An on-page item stores no length. Its end follows from the offset of the item above it,
        // which is why each key must sit directly over its value.
        item = std::string(1, '\1') + (nextOnPage < onPage.size() ? onPage[nextOnPage++] : std::string(11, '\0'));
      }
      at -= item.size();
      put(p, at, item);
      put(p, 26 + 4 * i + 2, u16(static_cast<std::uint16_t>(at), be));
    }
    // The lowest item written marks the end of the free area between index and items.
    put(p, 22, u16(static_cast<std::uint16_t>(at), be));
  }
  // The chain link is at byte 16, where 0 ends the chain, and on this page type byte 22 holds the
  // count of data bytes in use. Data must fit in pageSize - 26 bytes, or put() would lengthen the
  // page.
  void overflowPage(std::size_t n, const std::string& data, std::uint32_t next) {
    std::string& p = page(n);
    p[25] = 7;
    put(p, 16, u32(next, be));
    put(p, 22, u16(static_cast<std::uint16_t>(data.size()), be));
    put(p, 26, data);
  }
  // A value spread over overflow pages from first on.
  void value(std::size_t first, const std::string& v) {
    // Chains built here use consecutive pages with 486 data bytes each at a page size of 512. The
    // caller must leave enough page numbers free after first, because the next value would
    // overwrite the tail. An empty value writes no page.
    std::size_t room = pageSize - 26, n = first;
    for (std::size_t off = 0; off < v.size(); off += room, ++n) {
      // The comparison includes equality, so a value that fills its page exactly ends there
      // instead of linking to a page that was never written.
      bool last = off + room >= v.size();
      overflowPage(n, v.substr(off, room), last ? 0 : static_cast<std::uint32_t>(n + 1));
    }
  }
  // A lastPage of 0 or more puts that number in the metadata in place of the real one, which lets
  // a test declare more or fewer pages than the file has.
  std::string build(std::int64_t lastPage = -1) {
    // Taken first so that page 0 exists before pages.size() is read: a file with nothing else then
    // declares last page 0 rather than wrapping below zero.
    std::string& m = page(0);
    // The magic is written in the file's byte order, so its bytes tell a reader which order the
    // other fields use.
    put(m, 12, u32(kHashMagic, be));
    put(m, 20, u32(pageSize, be));
    m[25] = 8;
    put(m, 32, u32(static_cast<std::uint32_t>(lastPage >= 0 ? lastPage : pages.size() - 1), be));
    std::string out;
    for (const auto& p : pages) out += p;
    return out;
  }
};

TEST(BerkeleyDB, ValuesOnOverflowPagesAndOnTheHashPageInBothByteOrders) {
  std::string a = validBlob("alpha"), b = validBlob(std::string(700, 'b'));
  for (bool be : {false, true}) {
    TempDir t;
    BDB db;
    db.be = be;
    db.pageSize = 1024;
    // A header small enough for the hash page itself sits between two on overflow pages.
    db.hashPage(1, {2, -1, 3}, 13, {validBlob("onpage")});
    db.value(2, a);
    db.value(3, b);  // two pages of 998 bytes
    WriteFile(t / "Packages", db.build());
    auto bdb = BerkeleyDB::Open(t / "Packages");
    ASSERT_TRUE(bdb.ok()) << bdb.error().Message();
    // Checks that the byte order was detected, so that the big-endian round cannot pass on a file
    // built little-endian by mistake.
    EXPECT_EQ((*bdb)->metadata().Swapped, be);
    std::vector<DamagedHeader> damaged;
    auto list = listFile(t / "Packages", Context::Background(), &damaged);
    ASSERT_TRUE(list.ok()) << list.error().Message();
    // The order is that of the pairs on the hash page, whether a value was on the page or in a
    // chain.
    EXPECT_THAT(names(*list), ElementsAre("alpha", "onpage", std::string(700, 'b')));
    EXPECT_THAT(damagedText(damaged), ::testing::IsEmpty());
  }
}

// rpm keeps the counter of header numbers under key 0, on the page: no header.
TEST(BerkeleyDB, TheHeaderNumberCounterIsNoHeader) {
  TempDir t;
  BDB db;
  // Keys start at 0 here, so the first pair is the counter with value 3 and the second is header
  // 1.
  db.hashPage(1, {-1, -1}, 13, {le32s(3), validBlob("one")}, 0);
  WriteFile(t / "Packages", db.build());
  std::vector<DamagedHeader> damaged;
  auto list = listFile(t / "Packages", Context::Background(), &damaged);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("one"));
  EXPECT_THAT(damagedText(damaged), ::testing::IsEmpty());
}

// The first key starts at 512 - 5 = 507. Giving the second value that offset puts its start above
// its own key, so no length can be worked out for it. The first and third values end at their own
// keys, which are untouched, and stay readable.
TEST(BerkeleyDB, AnOnPageItemRunningPastItsNeighbourCostsOnlyItsHeader) {
  TempDir t;
  BDB db;
  db.hashPage(1, {-1, -1, -1}, 13, {validBlob("a"), validBlob("b"), validBlob("c")});
  // The second value's offset above its key's (at the first key's type byte).
  put(db.page(1), 26 + 4 + 2, u16(507, false));
  WriteFile(t / "Packages", db.build());
  std::vector<DamagedHeader> damaged;
  auto list = listFile(t / "Packages", Context::Background(), &damaged);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("a", "c"));
  ASSERT_EQ(damaged.size(), 1u);
  // The number 101 still comes from the second pair's key, which was not damaged.
  EXPECT_THAT(damagedText(damaged)[0], StartsWith("101: on-page item at offset 507 of page 1 runs past"));
}

TEST(BerkeleyDB, DamagedFiles) {
  BDB d;
  d.pageSize = 512;
  std::string f = d.build();
  // Page sizes are powers of two, which 3000 is not. Every page offset depends on this field, so
  // the whole listing fails instead of reporting one damaged page.
  put(f, 20, le32s(3000));
  TempDir t;
  WriteFile(t / "Packages", f);
  auto list = listFile(t / "Packages");
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().Message(), StartsWith("unexpected page size: 3000"));
}

// A hash page that cannot be indexed, or pages past the end of the file,
// cost the headers on them, one entry each; the other pages are read.
TEST(BerkeleyDB, ADamagedPageCostsOnlyTheHeadersOnIt) {
  struct Case {
    std::string name;
    // Adds the damage to a database that is already filled and returns the file's bytes, so a case
    // can change pages before build() or cut the result after it.
    std::function<std::string(BDB&)> make;  // pages 1 to 3 hold headers a and c
    std::string want;
  };
  // The count of 3 cannot form pairs, and 400 entries would need 800 bytes where 486 follow the
  // header. With build(9) the file has pages 0 to 3, 2048 bytes, but declares page 9; the six
  // missing pages must come back as one range.
  const std::vector<Case> cases = {
      {"odd index",
       [](BDB& d) {
         d.hashPage(4, {});
         put(d.page(4), 20, u16(3, false));
         return d.build();
       },
       "page 4: invalid hash index: entries should only come in pairs (3)"},
      {"index beyond the page",
       [](BDB& d) {
         d.hashPage(4, {});
         put(d.page(4), 20, u16(400, false));
         return d.build();
       },
       "page 4: invalid hash index: 400 entries do not fit a page of 512 bytes"},
      {"last page beyond the file", [](BDB& d) { return d.build(9); },
       "pages 4 to 9: the file ends at byte 2048, before page 4"},
      {"the last page cut short", [](BDB& d) {
         d.page(4);
         // Page 4 begins at byte 2048 and only 100 of its bytes remain. Its header is there, yet a
         // page that is not whole counts as missing.
         return d.build().substr(0, 2048 + 100);
       },
       "page 4: the file ends at byte 2148, before page 4"},
      {"a page header overwritten",
       [](BDB& d) {
         d.hashPage(4, {});
         // Covers bytes 8 to 31, which include the type byte at 25, so the page reads as type 255.
         put(d.page(4), 8, std::string(24, '\xff'));
         return d.build();
       },
       "page 4: unexpected page type: 255"},
  };
  for (const auto& c : cases) {
    TempDir t;
    BDB d;
    // Headers a and c each have to fit in one page of 486 data bytes, since page 3 follows page 2
    // and page 4 belongs to the damage.
    d.hashPage(1, {2, 3});
    d.value(2, validBlob("a"));
    d.value(3, validBlob("c"));
    WriteFile(t / "Packages", c.make(d));
    std::vector<DamagedHeader> damaged;
    auto list = listFile(t / "Packages", Context::Background(), &damaged);
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.error().Message();
    EXPECT_THAT(names(*list), ElementsAre("a", "c")) << c.name;
    ASSERT_EQ(damaged.size(), 1u) << c.name;
    // Damage to a page is identified by Place, because the headers lost with it cannot be
    // numbered.
    EXPECT_EQ(damaged[0].Place + ": " + damaged[0].Err.Message(), c.want) << c.name;
  }
}

// A chain that runs into the missing end is named with it, in one entry.
TEST(BerkeleyDB, AChainIntoTheMissingEndIsPartOfItsOneEntry) {
  TempDir t;
  BDB d;
  d.hashPage(1, {2, 4});
  // Page 3 stays all zeros between the two values and must not add an entry of its own.
  d.value(2, validBlob("a"));
  // The blob is longer than the 972 bytes two pages hold and fits in the 1458 bytes of three.
  d.value(4, validBlob(std::string(1000, 'c')));  // pages 4 to 6
  std::string file = d.build();
  // Keeps pages 0 to 5, 3072 bytes, while the metadata still declares page 6. Both the walk over
  // the pages and the chain of header 101 reach that missing page, and the two findings must be
  // joined.
  WriteFile(t / "Packages", file.substr(0, 6 * 512));
  std::vector<DamagedHeader> damaged;
  auto list = listFile(t / "Packages", Context::Background(), &damaged);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("a"));
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].Place + ": " + damaged[0].Err.Message(),
            "page 6: the file ends at byte 3072, before page 6 (the rest of header 101)");
}

TEST(BerkeleyDB, ADamagedHeaderCostsOnlyItself) {
  struct Case {
    std::string name;
    // Runs before build() and has to create page 4 itself, as the loop below writes only the
    // values at pages 2 and 3.
    std::function<void(BDB&)> damage;  // the second value, whose chain starts at page 4
    std::string want;
  };
  // In the hash page case page 4 has no entries, so walking over it adds nothing and the broken
  // chain is the only finding. The chain to page 9 goes beyond the declared last page as well as
  // the file, so it is reported for header 101 and not as a missing page.
  const std::vector<Case> cases = {
      {"cycle",
       [](BDB& d) {
         d.overflowPage(4, "abc", 5);
         d.overflowPage(5, "def", 4);
       },
       "101: cycle in overflow chain at page=4"},
      {"chain to a hash page", [](BDB& d) { d.hashPage(4, {}); },
       "101: unexpected page type 13 in overflow chain at page=4, expected 7"},
      {"free area beyond the page",
       [](BDB& d) {
         // The page itself is well formed; only its byte count is then raised to 600, more than
         // the 486 bytes it has room for.
         d.overflowPage(4, "x", 0);
         put(d.page(4), 22, u16(600, false));
       },
       "101: overflow page=4 holds 600 bytes"},
      {"chain past the file end", [](BDB& d) { d.overflowPage(4, "x", 9); },
       "101: failed to read page=9: failed to read page: EOF"},
      {"cut short", [](BDB& d) { d.overflowPage(4, validBlob("b").substr(0, 20), 0); },
       "101: error during importing header: "},
      {"not a header", [](BDB& d) { d.overflowPage(4, std::string(40, 'x'), 0); },
       "101: error during importing header: "},
  };
  for (const auto& c : cases) {
    TempDir t;
    BDB d;
    // The damaged value is the second pair, header 101, placed between two good ones to show that
    // reading carries on after it.
    d.hashPage(1, {2, 4, 3});
    d.value(2, validBlob("a"));
    d.value(3, validBlob("c"));
    c.damage(d);
    WriteFile(t / "Packages", d.build());
    std::vector<DamagedHeader> damaged;
    auto list = listFile(t / "Packages", Context::Background(), &damaged);
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.error().Message();
    EXPECT_THAT(names(*list), ElementsAre("a", "c")) << c.name;
    ASSERT_EQ(damaged.size(), 1u) << c.name;
    EXPECT_THAT(damagedText(damaged)[0], StartsWith(c.want)) << c.name;
  }
}

TEST(BerkeleyDB, KeysGiveTheHeaderNumbersInBothByteOrders) {
  for (bool be : {false, true}) {
    BDB d;
    d.be = be;
    // The second pair refers to page 0, which does not matter here: only its key is read.
    d.hashPage(1, {2, 0});
    d.value(2, validBlob("a"));
    EXPECT_EQ(hashPageKeyNumber(d.page(1), 0, be), 100u);
    EXPECT_EQ(hashPageKeyNumber(d.page(1), 1, be), 101u);
    // The page has two pairs. Asking for pair 7 must give 0, the same answer as for a key that is
    // no header number.
    EXPECT_EQ(hashPageKeyNumber(d.page(1), 7, be), 0u) << "a pair past the index";
  }
}

// The declared last page is 0, so there is no hash page to visit. That is an empty database and
// not an error.
TEST(BerkeleyDB, OnlyTheMetadataPageGivesNothing) {
  TempDir t;
  BDB d;
  WriteFile(t / "Packages", d.build());
  auto list = listFile(t / "Packages");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_TRUE(list->empty());
}

// Page 65537 of 65536 bytes starts at 2^32 + 65536. Computed in 32 bits the offset would wrap to
// 65536, which is page 1, the hash page itself, so the test fails unless the product is 64 bits
// wide.
TEST(BerkeleyDB, OverflowPagesBeyondFourGiBAreReadAtTheirPlace) {
  TempDir t;
  BDB d;
  d.pageSize = 65536;
  d.hashPage(1, {65537});
  // Declares page 1 as the last, so the walk stops there instead of crossing the 65535 empty pages
  // before the target. The far page is reached only through its chain.
  std::string head = d.build(1);
  // Made by hand because page(65537) would allocate every page before it, over 4 GiB of memory.
  // The zero link at byte 16 ends the chain after this page.
  std::string over(65536, '\0');
  over[25] = 7;
  std::string blob = validBlob("far");
  put(over, 22, u16(static_cast<std::uint16_t>(blob.size()), false));
  put(over, 26, blob);
  WriteFile(t / "Packages", head);
  int fd = ::open((t / "Packages").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The off_t operand keeps the multiplication in the wide type. Writing far past the end leaves a
  // hole that file systems with sparse files do not store.
  off_t at = off_t{65537} * 65536;
  ASSERT_EQ(::pwrite(fd, over.data(), over.size(), at), static_cast<ssize_t>(over.size()));
  ::close(fd);
  auto list = listFile(t / "Packages");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("far"));
}

// --- NDB ---------------------------------------------------------------------

struct NDBSlot {
  // Number 0 marks a free slot.
  std::uint32_t pkg;
  std::string blob;
  std::uint32_t blobPkg = 0;  // 0: the slot's number
  std::string magic = "BlbS";
  std::uint32_t declaredLen = 0;  // 0: the blob's size
};

// The layout is a 32-byte header, then 16-byte slots up to the end of the slot pages, then the
// blobs. Offsets and sizes in a slot count 16-byte blocks. A nonzero blobPkg or declaredLen makes
// the record disagree with its slot or with its real size.
std::string ndbFile(const std::vector<NDBSlot>& slots, std::uint32_t nPages = 1, std::uint32_t version = 0) {
  std::string table, data;
  // The first record starts right after the slot pages, at byte 4096 for one page, which a slot
  // stores as block 256.
  std::size_t pos = 4096 * nPages;
  for (const auto& s : slots) {
    std::string rec = s.magic + le32s(s.blobPkg ? s.blobPkg : s.pkg) + le32s(0) +
                      le32s(s.declaredLen ? s.declaredLen : static_cast<std::uint32_t>(s.blob.size())) + s.blob;
    // Rounds up to whole blocks: the 16-byte record header and an 8-byte blob make 24 bytes,
    // padded to 32. Without it pos / 16 would drop the remainder and later slots would point at
    // the wrong byte.
    rec.resize((rec.size() + 15) / 16 * 16, '\0');
    table += "Slot" + le32s(s.pkg) + le32s(static_cast<std::uint32_t>(pos / 16)) + le32s(rec.size() / 16);
    data += rec;
    pos += rec.size();
  }
  // A page has room for 256 slots, and the file header takes the place of two. For one page that
  // is 32 + 254 * 16 = 4096, exactly where the first record was put. The rest of the table is
  // filled with free slots.
  std::size_t count = nPages * 256 - 2;
  while (table.size() < count * 16) table += "Slot" + le32s(0) + le32s(0) + le32s(0);
  return "RpmP" + le32s(version) + le32s(1) + le32s(nPages) + std::string(16, '\0') + table + data;
}

TEST(NDB, BlobsInSlotOrderFreeSlotsPassedOver) {
  TempDir t;
  // Package 7 comes before package 3 to show that the order is that of the slots, not of the
  // numbers.
  WriteFile(t / "Packages.db", ndbFile({{7, validBlob("seven")}, {0, ""}, {3, validBlob("three")}}));
  auto list = listFile(t / "Packages.db");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("seven", "three"));
}

TEST(NDB, DamagedFiles) {
  struct Case {
    std::string name;
    std::string file;
    std::string want;
  };
  // The header needs 32 bytes, so 31 are one too few. The page limit is checked before the slots
  // are read, since that file ends with its header; the 801 in its message is 2049 in hexadecimal.
  // The last file keeps only 68 bytes of its slot table.
  const std::vector<Case> cases = {
      {"31 bytes", ndbFile({}).substr(0, 31), "failed to read metadata: unexpected EOF"},
      {"2049 pages", "RpmP" + le32s(0) + le32s(0) + le32s(2049) + std::string(16, '\0'),
       "slot page limit exceeded: 801"},
      {"short slot table", ndbFile({}).substr(0, 100), "failed to read NDB slot pages: unexpected EOF"},
  };
  for (const auto& c : cases) {
    TempDir t;
    WriteFile(t / "Packages.db", c.file);
    auto list = listFile(t / "Packages.db");
    ASSERT_FALSE(list.ok()) << c.name;
    EXPECT_THAT(list.error().Message(), StartsWith(c.want)) << c.name;
  }
}

TEST(NDB, ADamagedBlobCostsOnlyItsPackage) {
  struct Case {
    std::string name;
    // Fields left out keep their defaults, so each case spoils one property of the record and
    // leaves the rest valid.
    NDBSlot bad;  // package 2, between two good ones
    std::string want;
  };
  // The magic is printed as a little-endian number, so "Blb?" with bytes 42 6c 62 3f appears as
  // 3f626c42. Declared lengths are compared with the file, and the two oversized ones must be
  // refused with their length in the message.
  const std::vector<Case> cases = {
      {"blob of another package", {2, validBlob("b"), 9}, "2: failed to find NDB blob for pkg 2"},
      {"bad blob magic", {2, validBlob("b"), 0, "Blb?"}, "2: unexpected NDB blob Magic for pkg 2: 3f626c42"},
      {"blob past the end", {2, validBlob("b"), 0, "BlbS", 100000},
       "2: NDB blob for pkg 2 of 100000 bytes does not fit the file"},
      {"blob of 2^28 bytes", {2, validBlob("b"), 0, "BlbS", 1u << 28},
       "2: NDB blob for pkg 2 of 268435456 bytes does not fit the file"},
      {"not a header", {2, "garbage!"}, "2: error during importing header: failed to initialize header blob"},
      {"cut short", {2, validBlob("b").substr(0, 30)}, "2: error during importing header: "},
  };
  for (const auto& c : cases) {
    TempDir t;
    // Padding and position follow the blob's real size, even when another length is declared, so
    // package 3 stays where its slot says.
    WriteFile(t / "Packages.db", ndbFile({{1, validBlob("a")}, c.bad, {3, validBlob("c")}}));
    std::vector<DamagedHeader> damaged;
    auto list = listFile(t / "Packages.db", Context::Background(), &damaged);
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.error().Message();
    EXPECT_THAT(names(*list), ElementsAre("a", "c")) << c.name;
    ASSERT_EQ(damaged.size(), 1u) << c.name;
    EXPECT_THAT(damagedText(damaged)[0], StartsWith(c.want)) << c.name;
  }
  // A slot pointing past the end of the file.
  TempDir t;
  std::string file = ndbFile({{1, validBlob("a")}, {2, validBlob("b")}});
  // Skips the header and the first slot to reach the offset field at byte 8 of slot 2. The new
  // value, 2^24 blocks of 16 bytes, points 256 MiB into a file of a few KiB.
  put(file, 32 + 16 + 8, le32s(1u << 24));
  WriteFile(t / "Packages.db", file);
  std::vector<DamagedHeader> damaged;
  auto list = listFile(t / "Packages.db", Context::Background(), &damaged);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("a"));
  EXPECT_THAT(damagedText(damaged), ElementsAre("2: NDB blob for pkg 2 starts past the end of the file"));
}

// A slot that cannot be read costs the package it would name; a run of
// them is one entry.
TEST(NDB, ADamagedSlotCostsOnlyItsPackage) {
  std::string file = ndbFile({{1, validBlob("a")}, {2, validBlob("b")}, {3, validBlob("c")}, {4, validBlob("d")},
                              {5, validBlob("e")}});
  // Slots count from 1 in the messages, and slot n starts at 32 + (n - 1) * 16. This spoils slot
  // 2, and the next two lines spoil slots 4 and 5.
  put(file, 32 + 16, "Slo!");
  put(file, 32 + 3 * 16, "XXXX");
  put(file, 32 + 4 * 16, "XXXX");
  TempDir t;
  WriteFile(t / "Packages.db", file);
  std::vector<DamagedHeader> damaged;
  auto list = listFile(t / "Packages.db", Context::Background(), &damaged);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("a", "c"));
  // Slots 4 and 5 are neighbours with the same bad magic and share an entry. Slot 2 stands alone
  // because slot 3 is good.
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].Place + ": " + damaged[0].Err.Message(), "slot 2: bad slot Magic: 216f6c53");
  EXPECT_EQ(damaged[1].Place + ": " + damaged[1].Err.Message(), "slots 4 to 5: bad slot Magic: 58585858");
}

// The three heads have no slot pages, a version of 1 and a different magic. Each is filled up to
// the full 32 bytes, so the refusal comes from the contents and not from a short read.
TEST(NDB, NotNDBHeadersAreRecognisedAsSuch) {
  for (const auto& head : {"RpmP" + le32s(0) + le32s(0) + le32s(0), "RpmP" + le32s(1) + le32s(0) + le32s(1),
                           "RpmX" + le32s(0) + le32s(0) + le32s(1)}) {
    TempDir t;
    WriteFile(t / "Packages.db", head + std::string(16, '\0'));
    auto db = RpmNDB::Open(t / "Packages.db");
    ASSERT_FALSE(db.ok());
    // Compared as an error value and not by its text, so a caller can tell a file of another
    // format from a damaged NDB file.
    EXPECT_TRUE(db.error().Is(ErrInvalidNDB()));
  }
}

TEST(NDB, RealDatabaseOfThirtyFivePackages) {
  TempDir t;
  gzFile in = gzopen(KX_TESTDATA_DIR "/sle15-bci-Packages.db.gz", "rb");
  ASSERT_NE(in, nullptr);
  std::string data;
  char buf[65536];
  // gzread returns 0 at the end and a negative number on failure, and both stop the loop. A short
  // read would show up in the package count below.
  for (int n; (n = gzread(in, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
  gzclose(in);
  WriteFile(t / "Packages.db", data);
  auto list = listFile(t / "Packages.db");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 35u);
  // The first package in slot order, which is not the alphabetical one.
  const auto& first = list->front();
  EXPECT_EQ(first.Name, "system-user-root");
  EXPECT_EQ(first.Version, "20190513");
  EXPECT_EQ(first.Release, "3.3.1");
  EXPECT_EQ(first.Arch, "noarch");
  EXPECT_EQ(first.RSAHeader, "RSA/SHA256, Mon May 20 13:48:14 2019, Key ID 70af9e8139db7c82");
  auto listed = names(*list);
  std::set<std::string> all(listed.begin(), listed.end());
  for (const char* n : {"bash", "glibc", "coreutils", "libz1", "rpm-ndb", "perl-base", "sles-release"}) {
    EXPECT_TRUE(all.count(n)) << n;
  }
}

// --- SQLite and the opening -----------------------------------------------------

void sqliteExec(const std::string& path, const std::string& sql) {
  // A failed ASSERT here returns from this helper only. The test is marked as failed, but its
  // remaining lines still run.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(SQLite, TableStatesAndHostilePaths) {
  TempDir t;
  // A database without the Packages table is an error, while the empty table further down is a
  // valid listing of nothing.
  sqliteExec(t / "none.sqlite", "CREATE TABLE Other (x);");
  auto none = listFile(t / "none.sqlite");
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().Message(), StartsWith("failed to SELECT query: no such table: Packages"));

  sqliteExec(t / "empty.sqlite", "CREATE TABLE Packages (hnum INTEGER PRIMARY KEY, blob BLOB);");
  auto empty = listFile(t / "empty.sqlite");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  // Characters that would end or change a URI file name.
  std::string odd = t / "d ?mode=rw&x=#%41";
  // In a URI the question mark would start the options, the # would cut the name and %41 would
  // turn into A. Unless the path is escaped, another file is opened or mode=rw takes effect.
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  std::string path = odd + "/rpmdb.sqlite";
  sqliteExec(path, "CREATE TABLE Packages (hnum INTEGER PRIMARY KEY, blob BLOB);");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Packages (blob) VALUES (?)", -1, &st, nullptr);
  std::string blob = validBlob("odd");
  // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
  sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
  auto list = listFile(path);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("odd"));
  // The second slash is escaped too, because a name starting with two slashes after "file:" would
  // be read as a host. The question mark of the name becomes %3F, so the options begin only at the
  // one added for mode=ro.
  EXPECT_EQ(sqliteURI("//a b/c?d"), "file:/%2Fa%20b/c%3Fd?mode=ro&immutable=1");
}

TEST(SQLite, AHeaderCutShortCostsOnlyItself) {
  TempDir t;
  std::string path = t / "rpmdb.sqlite";
  // Rows are numbered 1 to 4 in the order they are inserted, and these are the header numbers
  // expected in the damage entries.
  sqliteExec(path, "CREATE TABLE Packages (hnum INTEGER PRIMARY KEY AUTOINCREMENT, blob BLOB NOT NULL);");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The second blob is cut to 40 bytes and the fourth is a single byte, so a damaged header is
  // tried both between good ones and at the end.
  for (const std::string& blob : {validBlob("a"), validBlob("b").substr(0, 40), validBlob("c"), std::string("x")}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Packages (blob) VALUES (?)", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  std::vector<DamagedHeader> damaged;
  auto list = listFile(path, Context::Background(), &damaged);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_THAT(names(*list), ElementsAre("a", "c"));
  auto text = damagedText(damaged);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_THAT(text[0], StartsWith("2: error during importing header: "));
  EXPECT_THAT(text[1], StartsWith("4: error during importing header: "));
}

// A header padded with a summary of its own marker, so the pages holding it
// can be found in the file.
std::string markedBlob(const std::string& name, std::size_t summaryBytes) {
  testblob::Blob b;
  // Whole markers are added until the wanted size is reached: for p07 and 200 bytes that is 23
  // markers of 9 characters, 207 bytes. Repeating it puts the marker on each overflow page the
  // summary fills.
  std::string summary;
  while (summary.size() < summaryBytes) summary += "MARK-" + name + "-";
  b.region = {{1000, RPM_STRING_TYPE, 1, testblob::str(name)},
              {1001, RPM_STRING_TYPE, 1, testblob::str("1.0")},
              {1002, RPM_STRING_TYPE, 1, testblob::str("1")},
              {1004, RPM_STRING_TYPE, 1, testblob::str(summary)}};
  return b.build();
}

// A page of the table that cannot be read costs the headers on it, and an
// overflow chain that cannot be read costs its header; the rows before and
// after are kept, with one entry naming the place.
TEST(SQLite, ADamagedPageCostsOnlyTheHeadersOnIt) {
  struct Case {
    std::string name, damaged;
    std::size_t summary;  // bytes: one row a page, or a chain of overflow pages
    // Chooses which kind of page is damaged: the table leaf holding the row, or a page of the
    // chain holding its blob.
    bool leaf;
    std::string place;  // of the one entry; empty when it names a header
  } cases[] = {
      {"a leaf in the middle", "p07", 200, true, "row 7"},
      {"the first leaf", "p01", 200, true, "rows up to 1"},
      {"the last leaf", "p12", 200, true, "rows from 12"},
      {"an overflow chain", "p05", 1500, false, ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    std::string path = t / "rpmdb.sqlite";
    // The page size has to be set before the first table is created, as it no longer changes by
    // this statement alone once the database has content.
    sqliteExec(path,
               "PRAGMA page_size=512; CREATE TABLE Packages (hnum INTEGER PRIMARY KEY AUTOINCREMENT, blob BLOB NOT "
               "NULL);");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::vector<std::string> want;
    for (int i = 1; i <= 12; ++i) {
      // Padded to two digits so that names match row numbers and have equal length: p05 is row 5.
      std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
      std::string blob = markedBlob(name, c.summary);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO Packages (blob) VALUES (?)", -1, &st, nullptr);
      sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
      // The expected list is every name but the damaged one, in row order.
      if (name != c.damaged) want.push_back(name);
    }
    sqlite3_close(db);
    // Read after the connection is closed, so that the file is complete and the changed bytes are
    // not overwritten.
    std::string bytes = testutil::Slurp(path);
    const std::string marker = "MARK-" + c.damaged + "-";
    bool hit = false;
    // Goes page by page from the second one; the first holds the file header and the schema. It
    // stops at the first page damaged.
    for (std::size_t at = 512; at + 512 <= bytes.size() && !hit; at += 512) {
      std::string_view page(bytes.data() + at, 512);
      if (page.find(marker) == std::string_view::npos) continue;
      // 0x0D is the type of a table leaf page, and in pages after the first it is the first byte.
      if (c.leaf && page[0] == 0x0D) {
        bytes[at] = static_cast<char>(0xFF);  // no page type
        hit = true;
      } else if (!c.leaf && page[0] != 0x0D && page.substr(0, 4) != std::string_view("\0\0\0\0", 4)) {
        // An overflow page starts with the big-endian number of the next one, and zero marks the
        // last. The condition above passes over that last page and over the leaf, so the link
        // being replaced is one that has to be followed.
        bytes.replace(at, 4, std::string("\x7f\xff\xff\xff", 4));  // the next page is past the end
        hit = true;
      }
    }
    // Without a damaged page the checks below would say nothing about damage.
    ASSERT_TRUE(hit) << c.name;
    WriteFile(path, bytes);
    std::vector<DamagedHeader> damaged;
    auto list = listFile(path, Context::Background(), &damaged);
    ASSERT_THAT(list, IsOk()) << c.name;
    EXPECT_EQ(names(*list), want) << c.name;
    ASSERT_EQ(damaged.size(), 1u) << c.name << ": " << ::testing::PrintToString(damagedText(damaged));
    // The place comes from the rows still readable around the gap: 6 and 8 leave row 7, while a
    // lost first or last leaf has a neighbour on one side only and gives an open range.
    EXPECT_EQ(damaged[0].Place, c.place) << c.name;
    if (c.place.empty()) {
      // The leaf with the row number is intact when only the chain is broken, so the entry can
      // name header 5.
      EXPECT_EQ(damaged[0].Number, 5u) << c.name;
    }
  }
}

TEST(Open, FormatsAreRecognisedByContent) {
  TempDir t;
  WriteFile(t / "ten", std::string(10, 'x'));
  WriteFile(t / "twenty", std::string(20, 'x'));
  WriteFile(t / "zeros", std::string(100, '\0'));
  WriteFile(t / "text", std::string(100, 'x'));
  struct Case {
    std::string file;
    std::string want;
  };
  // Ten bytes are too short even for the first check of the format, and twenty pass it but do not
  // fill an NDB header. The two longer files get as far as the Berkeley DB checks. In the text
  // file the magic is wrong as well, but the encryption byte, 'x' or 120, is reported first.
  const std::vector<Case> cases = {
      {"missing", "open " + (t / "missing") + ": no such file or directory"},
      {"ten", "binary read error: unexpected EOF"},
      {"twenty", "failed to read metadata: unexpected EOF"},
      {"zeros", "unexpected DB magic number: 0"},
      {"text", "unexpected encryption algorithm: 120"},
  };
  for (const auto& c : cases) {
    auto db = Open(t / c.file);
    ASSERT_FALSE(db.ok()) << c.file;
    EXPECT_EQ(db.error().Message(), c.want) << c.file;
  }
  // The cause must survive the wrapping, so callers can recognise a missing file without comparing
  // text.
  EXPECT_TRUE(Open(t / "missing").error().Is(ErrNotExist()));
}

TEST(Open, ExpiredContextEndsTheListingWithItsError) {
  TempDir t;
  WriteFile(t / "Packages.db", ndbFile({{1, validBlob("a")}}));
  // A timeout of zero has already expired when the listing starts. The file is intact, so the only
  // possible error is the context's.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(0));
  auto list = listFile(t / "Packages.db", ctx);
  cancel();
  ASSERT_FALSE(list.ok());
  // An expired context must give an error and not a shorter list that looks complete.
  EXPECT_TRUE(list.error().Is(Context::DeadlineExceeded()));
}

TEST(Open, AbandonedStreamEndsItsProducer) {
  TempDir t;
  std::vector<NDBSlot> slots;
  // Fifty packages leave the producer with more to send after the first one is received.
  for (std::uint32_t i = 1; i <= 50; ++i) slots.push_back({i, validBlob("p" + std::to_string(i))});
  WriteFile(t / "Packages.db", ndbFile(slots));
  auto db = RpmNDB::Open(t / "Packages.db");
  ASSERT_THAT(db, IsOk());
  {
    auto stream = (*db)->Read(Context::Background());
    ASSERT_TRUE(stream->Recv().has_value());
  }  // the producer is blocked in its next send; dropping the stream ends it
  // Reached only if dropping the stream let its producer finish; a producer still waiting would
  // hang the test. An Error that converts to false means success.
  EXPECT_FALSE((*db)->Close());
}

// --- One database made by rpm, in every format ----------------------------------

TEST(Fixtures, OneDatabaseInFourFormatsListsTheSamePackages) {
  const auto& dbs = testfixtures::MakeDatabases();
  if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
  // Sets, because the formats may return the same packages in a different order.
  std::vector<std::set<std::string>> seen;
  for (const auto& path : {dbs.sqlite(), dbs.bdbLE(), dbs.bdbBE(), dbs.ndb()}) {
    auto list = listFile(path);
    ASSERT_TRUE(list.ok()) << path << ": " << list.error().Message();
    std::set<std::string> s;
    for (const auto& p : *list) {
      auto files = p.InstalledFileNames();
      ASSERT_THAT(files, IsOk());
      // Joins the fields and installed files of a package into one line, so a field read
      // differently in one format makes the sets differ.
      std::string line = p.Name + " " + std::to_string(p.EpochNum()) + ":" + p.Version + "-" + p.Release + "." +
                         p.Arch + " " + p.License + " " + p.Vendor + " " + p.SourceRpm + " " + p.Modularitylabel;
      for (const auto& f : *files) line += " " + f;
      s.insert(line);
    }
    seen.push_back(s);
  }
  // The SQLite listing is checked against fixed text and the others against it, so an error common
  // to all four formats is noticed too.
  EXPECT_THAT(seen[0], ::testing::UnorderedElementsAre(
                           "kxdemo 2:1.4.2-3.el9.noarch MIT Kestrix Test kxdemo-1.4.2-3.el9.src.rpm "
                           "kxdemo:1.4:20240101:abcdef12 /etc/kxdemo.conf /usr/bin/kxdemo",
                           "kxdemo-libs 2:1.4.2-3.el9.noarch MIT and BSD Kestrix Test kxdemo-1.4.2-3.el9.src.rpm "
                           "kxdemo:1.4:20240101:abcdef12 /usr/lib/kxdemo/libkxdemo.so.1"));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  auto bdb = BerkeleyDB::Open(dbs.bdbBE());
  ASSERT_THAT(bdb, IsOk());
  // Makes sure that the big-endian file really was one, as otherwise the same byte order would
  // have been tested twice.
  EXPECT_TRUE((*bdb)->metadata().Swapped);
}


// What rpm -qa prints of a listing: name-version-release.arch, sorted.
std::vector<std::string> nevras(const std::vector<PackageInfo>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Name + "-" + p.Version + "-" + p.Release + "." + p.Arch);
  // Sorted so that listings of different formats can be compared. The epoch is left out of the
  // text.
  std::sort(out.begin(), out.end());
  return out;
}

// The lines keep the order of the file, so that file has to be sorted the same way as nevras()
// sorts.
std::vector<std::string> expectedSet(const testfixtures::Databases& dbs) {
  std::vector<std::string> out;
  std::istringstream in(testutil::Slurp(dbs.set("expected")));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The bytes and modification time of every entry of a folder.
std::map<std::string, std::string> folderState(const std::string& dir) {
  // Keyed by file name, so an added or removed file changes the map just as new content or a new
  // modification time does.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    out[e.path().filename()] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                                testutil::Slurp(e.path());
  }
  return out;
}

// A snapshot of a live host: rpm's last transaction is still only in the
// write-ahead log. It is read as SQLite reads it, and nothing is written
// beside the database (no -shm, no checkpoint).
TEST(Fixtures, TheLastTransactionInTheWriteAheadLogIsListed) {
  const auto& dbs = testfixtures::MakeDatabases();
  if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
  auto want = expectedSet(dbs);
  ASSERT_EQ(want.size(), 8u);
  TempDir t;
  // Only the database and its log are copied, without a -shm file, so one created by reading would
  // appear in the comparison.
  for (const char* f : {"rpmdb.sqlite", "rpmdb.sqlite-wal"}) {
    std::filesystem::copy_file(dbs.set(std::string("wal/") + f), t / f);
  }
  auto before = folderState(t.path());
  {
    auto list = listFile(t / "rpmdb.sqlite");
    ASSERT_TRUE(list.ok()) << list.error().Message();
    EXPECT_EQ(nevras(*list), want);
  }
  // Compared before the database is opened as a private folder, since that second way works in the
  // folder itself.
  EXPECT_EQ(folderState(t.path()), before);
  // A folder that is the caller's own copy is read in place.
  auto db = Open(t / "rpmdb.sqlite", /*privateFolder=*/true);
  ASSERT_THAT(db, IsOk());
  auto list = (*db)->ListPackagesWithContext(Context::Background());
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_EQ(nevras(*list), want);
}

// An uncommitted transaction that spilled into the file is rolled back from
// its hot journal, in a copy.
TEST(Fixtures, AHotJournalIsRolledBackInACopy) {
  const auto& dbs = testfixtures::MakeDatabases();
  if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
  TempDir t;
  // The journal has to lie beside the database under the matching name, or SQLite would not find
  // it and would read the uncommitted pages as they are.
  for (const char* f : {"db", "db-journal"}) {
    std::filesystem::copy_file(dbs.dir + "/journal/" + f, t / f);
  }
  auto before = folderState(t.path());
  {
    auto snap = SQLiteSnapshot::Open(t / "db", /*privateFolder=*/false);
    ASSERT_THAT(snap, IsOk());
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(snap->db(), "SELECT x, count(*) FROM t GROUP BY x", -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(snap->db());
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.push_back(std::to_string(sqlite3_column_int64(st, 0)) + ":" + std::to_string(sqlite3_column_int64(st, 1)));
    }
    // The statement belongs to the snapshot's connection and is finalized before the snapshot goes
    // out of scope.
    sqlite3_finalize(st);
    // Fifty rows with the value 1 are the state before the transaction. A missed rollback would
    // show other values or another count.
    EXPECT_THAT(rows, ElementsAre("1:50"));
  }
  // Checked after the snapshot is gone, so that changes made while closing it would be seen as
  // well.
  EXPECT_EQ(folderState(t.path()), before);
}

// Pages of 16 and 64 KiB keep most headers on the hash pages themselves.
TEST(Fixtures, BerkeleyDBWithLargePagesListsWhatRpmLists) {
  const auto& dbs = testfixtures::MakeDatabases();
  if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
  // The 512-byte pages are the opposite case, with headers spread over overflow chains. The NDB
  // file has another name, hence the choice of path below.
  for (const char* dir : {"bdb16k", "bdb64k", "bdb512", "ndb"}) {
    std::vector<DamagedHeader> damaged;
    auto list = listFile(dbs.set(std::string(dir) + (std::string(dir) == "ndb" ? "/Packages.db" : "/Packages")),
                         Context::Background(), &damaged);
    ASSERT_TRUE(list.ok()) << dir << ": " << list.error().Message();
    EXPECT_EQ(nevras(*list), expectedSet(dbs)) << dir;
    EXPECT_THAT(damagedText(damaged), ::testing::IsEmpty()) << dir;
  }
}

// A Berkeley DB file missing its last page and an NDB file with a damaged
// slot keep every intact header, with one entry each.
TEST(Fixtures, DamageBelowAHeaderCostsOnlyTheHeadersItTouches) {
  const auto& dbs = testfixtures::MakeDatabases();
  if (dbs.dir.empty()) GTEST_SKIP() << dbs.missing;
  struct Case {
    std::string path;
    std::string place;
  };
  // Only the start of the place is given: the number of the missing page depends on how the
  // fixture was laid out, while the damaged slot is known to be the third.
  for (const Case& c : {Case{dbs.set("bdb512-cut/Packages"), "page "}, Case{dbs.set("ndb-badslot/Packages.db"), "slot 3"}}) {
    std::vector<DamagedHeader> damaged;
    auto list = listFile(c.path, Context::Background(), &damaged);
    ASSERT_TRUE(list.ok()) << c.path << ": " << list.error().Message();
    // The full set has 8 packages, so exactly one may be lost.
    EXPECT_EQ(list->size(), 7u) << c.path;
    auto got = nevras(*list);
    // The count alone would accept a wrong name, so each package listed must also be one of the
    // expected ones.
    for (const auto& n : got) EXPECT_THAT(expectedSet(dbs), ::testing::Contains(n));
    ASSERT_EQ(damaged.size(), 1u) << c.path;
    EXPECT_THAT(damaged[0].Place, StartsWith(c.place)) << c.path;
  }
}

}  // namespace
}  // namespace kestrix::rpmdb

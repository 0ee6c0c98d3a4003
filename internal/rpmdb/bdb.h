#pragma once
// Read-only reader of a Berkeley DB hash file of rpm header blobs: walks the
// pages in order and yields every value, stored on the hash page itself or
// on overflow pages. Keys serve only as header numbers; buckets and the
// hash function are not used. Files of either byte order.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"
#include "internal/rpmdb/dbfile.h"
#include "internal/rpmdb/dbi.h"

namespace kestrix::rpmdb {

inline constexpr std::uint32_t kHashMagic = 0x061561;
inline constexpr std::uint8_t kHashUnsortedPageType = 2;
inline constexpr std::uint8_t kOverflowPageType = 7;
inline constexpr std::uint8_t kHashMetadataPageType = 8;
inline constexpr std::uint8_t kHashPageType = 13;
inline constexpr std::uint8_t kHashKeyDataItemType = 1;
inline constexpr std::uint8_t kHashOffPageItemType = 3;
inline constexpr std::size_t kPageHeaderSize = 26;

struct HashMetadata {
  std::uint64_t LSN = 0;
  std::uint32_t PageNo = 0;
  std::uint32_t Magic = 0;
  std::uint32_t Version = 0;
  std::uint32_t PageSize = 0;
  std::uint8_t EncryptionAlg = 0;
  std::uint8_t PageType = 0;
  std::uint8_t MetaFlags = 0;
  std::uint8_t Unused1 = 0;
  std::uint32_t Free = 0;
  std::uint32_t LastPageNo = 0;
  std::uint32_t NParts = 0;
  std::uint32_t KeyCount = 0;
  std::uint32_t RecordCount = 0;
  std::uint32_t Flags = 0;
  std::array<std::uint8_t, 19> UniqueFileID{};
  std::uint32_t MaxBucket = 0;
  std::uint32_t HighMask = 0;
  std::uint32_t LowMask = 0;
  std::uint32_t FillFactor = 0;
  std::uint32_t NumKeys = 0;
  std::uint32_t CharKeyHash = 0;
};

struct HashMetadataPage : HashMetadata {
  bool Swapped = false;  // written on a big-endian machine
};

struct HashPage {
  std::uint64_t LSN = 0;
  std::uint32_t PageNo = 0;
  std::uint32_t PreviousPageNo = 0;
  std::uint32_t NextPageNo = 0;
  std::uint16_t NumEntries = 0;
  std::uint16_t FreeAreaOffset = 0;
  std::uint8_t TreeLevel = 0;
  std::uint8_t PageType = 0;
};

struct HashOffPageEntry {
  std::uint8_t PageType = 0;
  std::uint32_t PageNo = 0;
  std::uint32_t Length = 0;
};

// The first 512 bytes of the file (shorter input counts as zero-filled).
Result<HashMetadataPage> ParseHashMetadataPage(std::string_view data);
// The caller passes at least the 26 header bytes / 12 entry bytes.
HashPage ParseHashPage(std::string_view data, bool swapped);
HashOffPageEntry ParseHashOffPageEntry(std::string_view data, bool swapped);
Result<std::vector<std::uint16_t>> HashPageValueIndexes(std::string_view page, std::uint16_t entries, bool swapped);
// The value of a pair stored on the hash page itself (item type 1).
Result<std::string> HashPageOnPageValue(std::string_view page, std::size_t pair, std::uint64_t pageNo, bool swapped);
Result<std::string> HashPageValueContent(const ContextPtr& ctx, dbFile& f, std::string_view page,
                                         std::uint16_t itemOffset, std::uint32_t pageSize, bool swapped);
// The header number kept in the key of a hash page's pair (0 when the key
// is not a 4-byte on-page item).
std::uint32_t hashPageKeyNumber(std::string_view page, std::size_t pair, bool swapped);
// One whole page at offset.
Result<std::string> slice(dbFile& f, std::int64_t offset, std::uint32_t pageSize);

class BerkeleyDB : public RpmDBInterface {
 public:
  static Result<std::unique_ptr<BerkeleyDB>> Open(const std::string& path);
  Error Close() override { return file_.Close(); }
  EntryStreamPtr Read(const ContextPtr& ctx) override;
  const HashMetadataPage& metadata() const { return meta_; }

 private:
  void produce(const ContextPtr& ctx, EntrySender& out);
  dbFile file_;
  HashMetadataPage meta_;
};

}  // namespace kestrix::rpmdb

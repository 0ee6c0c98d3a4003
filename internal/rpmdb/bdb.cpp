/*
 * Reads package headers out of a Berkeley DB hash file as rpm writes it. Open checks the metadata
 * page and takes the byte order and page size from it; Read then starts produce, which walks the
 * pages in order and sends one entry per header. A value lies either on the hash page itself or in
 * a chain of overflow pages that HashPageValueContent follows. Damage is sent as an entry of its
 * own and the walk goes on, while a cancelled context ends it. Parsing relies on the page size
 * checked in Open and on slice returning whole pages.
 */
#include "internal/rpmdb/bdb.h"

#include <cstring>
#include <optional>
#include <unordered_set>

#include "internal/common/format.h"
#include "internal/rpmdb/bytes.h"
#include "internal/rpmdb/headerblob.h"

namespace kestrix::rpmdb {

namespace {

constexpr std::size_t kMetadataSize = 512;

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
std::uint32_t byteswap32(std::uint32_t v) {
  return ((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >> 8) & 0xff00) | (v >> 24);
}

// The two 32-bit halves change places with the byte order: the first is the high half in a
// big-endian file and the low half otherwise.
std::uint64_t get64(const unsigned char* p, bool be) {
  std::uint64_t a = get32(p, be), b = get32(p + 4, be);
  return be ? (a << 32) | b : (b << 32) | a;
}

void decodeGeneric(HashMetadata& m, const unsigned char* p, bool be) {
  m.LSN = get64(p, be);
  m.PageNo = get32(p + 8, be);
  m.Magic = get32(p + 12, be);
  m.Version = get32(p + 16, be);
  m.PageSize = get32(p + 20, be);
  m.EncryptionAlg = p[24];
  m.PageType = p[25];
  m.MetaFlags = p[26];
  m.Unused1 = p[27];
  m.Free = get32(p + 28, be);
  m.LastPageNo = get32(p + 32, be);
  m.NParts = get32(p + 36, be);
  m.KeyCount = get32(p + 40, be);
  m.RecordCount = get32(p + 44, be);
  m.Flags = get32(p + 48, be);
  std::memcpy(m.UniqueFileID.data(), p + 52, m.UniqueFileID.size());
}

// Marks a chain that ran past the end of the file.
const Error& errPastEnd() {
  // One shared value: HashPageValueContent wraps it and produce recognises it with Is, so both
  // must use this same object.
  static const Error e = Error::New("page past the end of the file");
  return e;
}

bool knownHashFilePageType(std::uint8_t t) {
  constexpr std::uint8_t kFree = 0, kDuplicate = 1, kOffPageDuplicate = 12;
  return t == kFree || t == kDuplicate || t == kOffPageDuplicate || t == kOverflowPageType ||
         t == kHashMetadataPageType || t == kHashUnsortedPageType || t == kHashPageType;
}

// Accepts the powers of two from 512 to 65536, so 4096 passes and 5000 does not. Refusing 0 also
// matters to produce, which divides by the page size.
bool validPageSize(std::uint32_t s) {
  for (std::uint32_t v = 512; v <= 65536; v <<= 1) {
    if (s == v) return true;
  }
  return false;
}

}  // namespace

namespace {

// rpm's keys are on-page items of the header number's 4 bytes, in the byte
// order of the machine that wrote the file; nullopt for any other key.
std::optional<std::uint32_t> hashPageKey(std::string_view page, std::size_t pair, bool swapped) {
  // The index behind the page header holds two 2-byte offsets per pair, key then value. Pair 3
  // thus has its key offset 12 bytes into the index and its value offset at 14.
  std::size_t at = kPageHeaderSize + 4 * pair;
  if (at + 2 > page.size()) return std::nullopt;
  std::uint16_t off = get16(bytesOf(page) + at, swapped);
  constexpr std::uint8_t kKeyDataType = 1;
  // A key item takes 5 bytes, one for the type and four for the number, and all of them must lie
  // on the page.
  if (std::size_t{off} + 5 > page.size() || static_cast<std::uint8_t>(page[off]) != kKeyDataType) return std::nullopt;
  return get32(bytesOf(page) + off + 1, swapped);
}

}  // namespace

std::uint32_t hashPageKeyNumber(std::string_view page, std::size_t pair, bool swapped) {
  return hashPageKey(page, pair, swapped).value_or(0);
}

Result<HashMetadataPage> ParseHashMetadataPage(std::string_view data) {
  // Input shorter than 512 bytes leaves zeros behind it, so the fixed offsets below can be read
  // without further length checks.
  unsigned char buf[kMetadataSize] = {};
  std::memcpy(buf, data.data(), std::min(data.size(), kMetadataSize));
  HashMetadataPage m;
  decodeGeneric(m, buf, false);
  m.MaxBucket = le32(buf + 71);
  m.HighMask = le32(buf + 75);
  m.LowMask = le32(buf + 79);
  m.FillFactor = le32(buf + 83);
  m.NumKeys = le32(buf + 87);
  m.CharKeyHash = le32(buf + 91);
  // The first decoding assumes little-endian. A magic number that reads reversed shows a
  // big-endian file, and the generic fields are then decoded again; Swapped passes this on to all
  // later page reads.
  if (m.Magic == byteswap32(kHashMagic)) {
    m.Swapped = true;
    decodeGeneric(m, buf, true);
  }
  if (m.EncryptionAlg != 0) return Errorf("unexpected encryption algorithm: %d", m.EncryptionAlg);
  if (m.Magic != kHashMagic) return Errorf("unexpected DB magic number: %d", m.Magic);
  if (m.PageType != kHashMetadataPageType) return Errorf("unexpected page type: %d", m.PageType);
  return m;
}

// The caller must pass at least a whole page header, since no length is checked here. produce and
// HashPageValueContent hand in full pages from slice.
HashPage ParseHashPage(std::string_view data, bool swapped) {
  const auto* p = bytesOf(data);
  HashPage h;
  h.LSN = get64(p, swapped);
  h.PageNo = get32(p + 8, swapped);
  h.PreviousPageNo = get32(p + 12, swapped);
  h.NextPageNo = get32(p + 16, swapped);
  h.NumEntries = get16(p + 20, swapped);
  h.FreeAreaOffset = get16(p + 22, swapped);
  h.TreeLevel = p[24];
  h.PageType = p[25];
  return h;
}

HashOffPageEntry ParseHashOffPageEntry(std::string_view data, bool swapped) {
  const auto* p = bytesOf(data);
  HashOffPageEntry e;
  e.PageType = p[0];
  e.PageNo = get32(p + 4, swapped);
  e.Length = get32(p + 8, swapped);
  return e;
}

// entries counts offsets, not pairs: 6 entries give the value offsets at positions 1, 3 and 5, so
// three results. Element k of the result belongs to pair k, which produce uses to find the
// matching key.
Result<std::vector<std::uint16_t>> HashPageValueIndexes(std::string_view page, std::uint16_t entries, bool swapped) {
  if (entries % 2 != 0) return Errorf("invalid hash index: entries should only come in pairs (%d)", entries);
  if (kPageHeaderSize + 2 * std::size_t{entries} > page.size()) {
    return Errorf("invalid hash index: %d entries do not fit a page of %d bytes", entries, page.size());
  }
  std::vector<std::uint16_t> out;
  out.reserve(entries / 2);
  const auto* p = bytesOf(page) + kPageHeaderSize;
  for (std::size_t i = 1; i < entries; i += 2) out.push_back(get16(p + 2 * i, swapped));
  return out;
}

Result<std::string> HashPageOnPageValue(std::string_view page, std::size_t pair, std::uint64_t pageNo, bool swapped) {
  const std::size_t keyAt = kPageHeaderSize + 4 * pair;
  if (keyAt + 4 > page.size()) return Errorf("hash pair %d beyond the index of page %d", pair, pageNo);
  const auto* p = bytesOf(page);
  // An item runs up to the one before it in the index (the key above its
  // value), as Berkeley DB measures it.
  std::size_t end = get16(p + keyAt, swapped);
  std::size_t start = get16(p + keyAt + 2, swapped);
  // Also keeps the unsigned length below from wrapping when the value does not lie under its key.
  if (end > page.size() || start + 1 > end) {
    return Errorf("on-page item at offset %d of page %d runs past its neighbour at %d", start, pageNo, end);
  }
  // The first byte is the item type and is left out. With the key at 4000 and the value at 3500,
  // the data are the 4000 - 3500 - 1 = 499 bytes from 3501 on.
  return std::string(page.substr(start + 1, end - start - 1));
}

// Gives a whole page or an error, never a part, so callers can use offsets up to pageSize without
// asking how much was read.
Result<std::string> slice(dbFile& f, std::int64_t offset, std::uint32_t pageSize) {
  std::string page(pageSize, '\0');
  ASSIGN_OR_RETURN(auto n, f.ReadAt(page.data(), pageSize, offset), _ << "failed to read page");
  if (n == 0) return Errorf("failed to read page: %w", ErrEOF());
  if (n != pageSize) return Errorf("short page size: %d!=%d", pageSize, n);
  return page;
}

Result<std::string> HashPageValueContent(const ContextPtr& ctx, dbFile& f, std::string_view page,
                                         std::uint16_t itemOffset, std::uint32_t pageSize, bool swapped) {
  // An off-page item is 12 bytes long, with the first page number at byte 4.
  if (std::size_t{itemOffset} + 12 > page.size()) {
    return Errorf("off-page item at offset %d runs past the page end", itemOffset);
  }
  HashOffPageEntry entry = ParseHashOffPageEntry(page.substr(itemOffset, 12), swapped);
  std::string value;
  std::unordered_set<std::uint32_t> visited;
  for (std::uint32_t pageNo = entry.PageNo; pageNo != 0;) {
    RETURN_IF_ERROR(contextError(ctx));
    // A link back to a page already read is reported at once, instead of copying the same pages
    // again until the size limit stops it.
    if (!visited.insert(pageNo).second) return Errorf("cycle in overflow chain at page=%d", pageNo);
    // The offset is computed in 64 bits: page 1048576 of 4096 bytes starts at 2^32, which would
    // become 0 in 32 bits.
    auto data = slice(f, std::int64_t{pageNo} * pageSize, pageSize);
    if (!data.ok()) {
      std::string text = Sprintf("failed to read page=%d: %s", pageNo, data.error().Message());
      // The page's end decides, not its start. In a file of 10000 bytes with pages of 4096, page 2
      // would end at 12288 and counts as past the end; produce collects such headers for a joint
      // report.
      if ((std::int64_t{pageNo} + 1) * pageSize > f.Size()) return Error::Wrap(text, errPastEnd());
      return Error::Wrap(text, data.error());
    }
    HashPage hp = ParseHashPage(*data, swapped);
    if (hp.PageType != kOverflowPageType) {
      return Errorf("unexpected page type %d in overflow chain at page=%d, expected %d", hp.PageType, pageNo,
                    kOverflowPageType);
    }
    std::size_t room = pageSize - kPageHeaderSize;
    std::size_t take = room;
    // All pages before the last are full. On the last one FreeAreaOffset is the number of bytes in
    // use, and it is checked before it serves as a length.
    if (hp.NextPageNo == 0) {
      if (hp.FreeAreaOffset > room) {
        return Errorf("overflow page=%d holds %d bytes, more than its page", pageNo, hp.FreeAreaOffset);
      }
      take = hp.FreeAreaOffset;
    }
    // Checked before appending, so the value stays below the limit even when a chain is damaged.
    if (static_cast<std::int64_t>(value.size() + take) >= kHeaderMaxBytes) {
      return Errorf("overflow value at page=%d exceeds %d bytes", pageNo, kHeaderMaxBytes);
    }
    value.append(*data, kPageHeaderSize, take);
    pageNo = hp.NextPageNo;
  }
  return value;
}

Result<std::unique_ptr<BerkeleyDB>> BerkeleyDB::Open(const std::string& path) {
  ASSIGN_OR_RETURN(auto f, dbFile::Open(path));
  // The page size is still unknown here. 512 bytes are enough for the metadata and no more than
  // the smallest page size accepted below.
  std::string meta(kMetadataSize, '\0');
  auto n = f.ReadAt(meta.data(), meta.size(), 0);
  RETURN_IF_ERROR(n) << "failed to read metadata";
  if (*n == 0) return Errorf("failed to read metadata: %w", ErrEOF());
  ASSIGN_OR_RETURN(auto m, ParseHashMetadataPage(meta));
  if (!validPageSize(m.PageSize)) return Errorf("unexpected page size: %d", m.PageSize);
  auto db = std::make_unique<BerkeleyDB>();
  db->file_ = std::move(f);
  db->meta_ = m;
  return db;
}

// Pages as rpm's own reader walks them: every pair of a hash page whose
// value is an on-page item or an off-page chain yields one header. Damage
// below a header costs what it touches: an item or chain costs its header,
// a page that cannot be read or indexed costs the headers on it, and pages
// past the end of the file cost themselves, with one entry for all of them.
void BerkeleyDB::produce(const ContextPtr& ctx, EntrySender& out) {
  const bool swapped = meta_.Swapped;
  const std::uint32_t pageSize = meta_.PageSize;
  // The division drops a page that is only partly there: 10000 bytes with pages of 4096 make 2
  // whole pages, numbers 0 and 1.
  const std::uint64_t filePages = static_cast<std::uint64_t>(file_.Size()) / pageSize;
  const std::uint64_t lastPage = meta_.LastPageNo;
  // Headers whose chain runs into the missing end of the file: they are
  // named with it, in one entry, when the file is cut short.
  std::vector<std::pair<std::uint32_t, Error>> cut;
  // from is the first page not wholly in the file; lastPage + 1 means that none is lacking. The
  // held-back headers then go out one by one, otherwise they are named within the single entry for
  // the lacking pages.
  auto reportCut = [&](std::uint64_t from) {
    if (from > lastPage && cut.empty()) return;
    if (from > lastPage) {
      // The pages are all there: each chain is broken on its own.
      for (auto& [num, err] : cut) {
        if (!out.SendDamaged(num, std::move(err))) return;
      }
      return;
    }
    std::string place = from == lastPage ? Sprintf("page %d", from) : Sprintf("pages %d to %d", from, lastPage);
    std::string text = Sprintf("the file ends at byte %d, before page %d", file_.Size(), from);
    if (!cut.empty()) {
      // Keeps the text short: 13 cut headers are shown as ten numbers followed by " and 3 more".
      constexpr std::size_t kNamed = 10;
      std::string nums;
      for (std::size_t i = 0; i < cut.size() && i < kNamed; ++i) {
        nums += (nums.empty() ? "" : ", ") + std::to_string(cut[i].first);
      }
      if (cut.size() > kNamed) nums += Sprintf(" and %d more", cut.size() - kNamed);
      text += Sprintf(" (the rest of header %s)", nums);
    }
    out.SendDamagedPlace(place, Error::New(text));
  };
  // A 64-bit counter lets the loop end even when lastPage is the highest 32-bit number, which a
  // 32-bit counter could never exceed.
  for (std::uint64_t pageNo = 0; pageNo <= lastPage; ++pageNo) {
    if (Error e = contextError(ctx)) {
      out.SendError(e);
      return;
    }
    // Later pages lie further behind the end of the file, so one report covers them all and the
    // walk stops.
    if (pageNo >= filePages) {
      reportCut(pageNo);
      return;
    }
    auto page = slice(file_, static_cast<std::int64_t>(pageNo * pageSize), pageSize);
    if (!page.ok()) {
      if (!out.SendDamagedPlace(Sprintf("page %d", pageNo), page.error())) return;
      continue;
    }
    HashPage hp = ParseHashPage(*page, swapped);
    if (hp.PageType != kHashUnsortedPageType && hp.PageType != kHashPageType) {
      // A hash file holds free pages (0), duplicates (1, 12), overflow
      // pages and its metadata: any other type is a page header overwritten,
      // which costs the headers on the page.
      if (!knownHashFilePageType(hp.PageType) &&
          !out.SendDamagedPlace(Sprintf("page %d", pageNo), Errorf("unexpected page type: %d", hp.PageType))) {
        return;
      }
      continue;
    }
    auto indexes = HashPageValueIndexes(*page, hp.NumEntries, swapped);
    if (!indexes.ok()) {
      if (!out.SendDamagedPlace(Sprintf("page %d", pageNo), indexes.error())) return;
      continue;
    }
    // Items must start behind the index; an offset below this would take index bytes for an item.
    const std::size_t indexEnd = kPageHeaderSize + 2 * std::size_t{hp.NumEntries};
    for (std::size_t k = 0; k < indexes->size(); ++k) {
      std::uint16_t off = (*indexes)[k];
      auto key = hashPageKey(*page, k, swapped);
      // Key 0 holds rpm's counter of header numbers, not a header.
      if (key && *key == 0) continue;
      // A key that cannot be read does not cost the header: its value is still sent, under number
      // 0.
      std::uint32_t num = key.value_or(0);
      if (off < indexEnd || off >= page->size()) {
        if (!out.SendDamaged(num, Errorf("hash item offset %d outside the items of page %d", off, pageNo))) return;
        continue;
      }
      const auto type = static_cast<std::uint8_t>((*page)[off]);
      // Duplicates (types 2 and 4): rpm's database keeps none.
      if (type != kHashKeyDataItemType && type != kHashOffPageItemType) continue;
      // An on-page value needs the pair number, because its end comes from the key's offset. A
      // chain needs just the offset of its item.
      auto value = type == kHashKeyDataItemType ? HashPageOnPageValue(*page, k, pageNo, swapped)
                                                : HashPageValueContent(ctx, file_, *page, off, pageSize, swapped);
      if (!value.ok()) {
        // Following a chain also fails when the context is cancelled. Asking the context first
        // keeps that from being reported as a damaged header.
        if (Error e = contextError(ctx)) {
          out.SendError(e);
          return;
        }
        // Held back until reportCut knows whether the file itself is cut short.
        if (value.error().Is(errPastEnd())) {
          cut.emplace_back(num, value.error());
          continue;
        }
        if (!out.SendDamaged(num, value.error())) return;
        continue;
      }
      if (!out.SendBlob(num, std::move(*value))) return;
    }
  }
  // Every page was there, so the headers still held back are reported one by one.
  reportCut(lastPage + 1);
}

EntryStreamPtr BerkeleyDB::Read(const ContextPtr& ctx) {
  // The producer uses this object's file and metadata, so the database must stay alive as long as
  // the producer runs; ctx is captured by copy.
  return StartProducer([this, ctx](EntrySender& out) { produce(ctx, out); });
}

}  // namespace kestrix::rpmdb

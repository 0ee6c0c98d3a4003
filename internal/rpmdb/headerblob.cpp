/*
 * Turns a header blob into a list of index entries and refuses it unless its types, offsets and
 * lengths agree. The layout is two big-endian lengths, il and dl, then il entries of 16 bytes,
 * then dl bytes of data. headerImport has hdrblobInit parse this and verify the region and then
 * the single entries; hdrblobImport afterwards cuts out each value and compares the total with dl.
 * Entries in peList keep the blob's byte order, so they go through ei2h before a field is used.
 * The region fields set during verification steer both later steps.
 */
#include "internal/rpmdb/headerblob.h"

#include <cstring>
#include <map>

#include "internal/common/format.h"
#include "internal/rpmdb/bytes.h"

namespace kestrix::rpmdb {

namespace {

// Size of a value of each type (-1: zero-terminated texts) and the alignment
// its offset must keep; types above 9 are refused before these are used.
constexpr std::int64_t kTypeSizes[16] = {0, 1, 1, 2, 4, 8, -1, 1, -1, -1, 0, 0, 0, 0, 0, 0};
constexpr std::int64_t kTypeAlign[16] = {1, 1, 1, 2, 4, 8, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
constexpr std::uint32_t kMaxType = RPM_I18NSTRING_TYPE;

std::int64_t typeSize(std::uint32_t t) { return t < 16 ? kTypeSizes[t] : 0; }
std::int64_t typeAlign(std::uint32_t t) { return t < 16 ? kTypeAlign[t] : 0; }

bool isTextType(std::uint32_t t) {
  return t == RPM_STRING_TYPE || t == RPM_STRING_ARRAY_TYPE || t == RPM_I18NSTRING_TYPE;
}

entryInfo readStored(const unsigned char* p) {
  entryInfo e;
  // Copied byte for byte, as p need not be aligned; the fields stay big-endian until ei2h.
  std::memcpy(&e.Tag, p, 4);
  std::memcpy(&e.Type, p + 4, 4);
  std::memcpy(&e.Offset, p + 8, 4);
  std::memcpy(&e.Count, p + 12, 4);
  return e;
}

// Reads a big-endian int32 at off; a short blob gives EOF or unexpected EOF.
Result<std::int32_t> readInt32(std::string_view blob, std::size_t off) {
  if (blob.size() <= off) return ErrEOF();
  if (blob.size() < off + 4) return ErrUnexpectedEOF();
  return static_cast<std::int32_t>(be32(bytesOf(blob) + off));
}

}  // namespace

std::string entryInfo::ToString() const {
  return Sprintf("{Tag:%d Type:%d Offset:%d Count:%d}", Tag, Type, Offset, Count);
}

entryInfo hdrblob::at(std::int32_t i) const {
  // An index past the entries held yields an all-zero entry, whose tag 0 hdrblobVerifyInfo refuses
  // as below 100.
  if (i < 0 || static_cast<std::size_t>(i) >= peList.size()) return entryInfo{};
  return peList[static_cast<std::size_t>(i)];
}

// Goes through the raw bytes rather than swapping, so the result is right on a host of either byte
// order: stored bytes 00 00 03 E8 give 1000.
entryInfo ei2h(const entryInfo& stored) {
  unsigned char b[16];
  std::memcpy(b, &stored.Tag, 4);
  std::memcpy(b + 4, &stored.Type, 4);
  std::memcpy(b + 8, &stored.Offset, 4);
  std::memcpy(b + 12, &stored.Count, 4);
  entryInfo e;
  e.Tag = static_cast<std::int32_t>(be32(b));
  e.Type = be32(b + 4);
  e.Offset = static_cast<std::int32_t>(be32(b + 8));
  e.Count = be32(b + 12);
  return e;
}

// Length of count texts with their zero bytes, or -1 for an empty range or one past the blob. The
// bytes "ab\0c\0" with count 2 give 3 + 2 = 5; a count of 3 gives 5 as well, since the walk stops
// at end.
std::int64_t strtaglen(std::string_view blob, std::uint32_t count, std::int64_t start, std::int64_t end) {
  const auto size = static_cast<std::int64_t>(blob.size());
  if (start >= end || size < end) return -1;
  std::int64_t length = 0;
  for (std::uint32_t c = 0; c < count; ++c) {
    std::int64_t pos = start + length;
    if (pos > size) return -1;
    if (pos >= end) break;
    const void* z = std::memchr(blob.data() + pos, 0, static_cast<std::size_t>(end - pos));
    // A text without its zero byte adds nothing, and so would every later one.
    if (!z) break;
    length += static_cast<const char*>(z) - (blob.data() + pos) + 1;
  }
  return length;
}

std::int64_t dataLength(std::string_view blob, std::uint32_t type, std::uint32_t count, std::int64_t start,
                        std::int64_t end) {
  switch (type) {
    case RPM_STRING_TYPE:
      if (count != 1) return -1;
      return strtaglen(blob, 1, start, end);
    case RPM_STRING_ARRAY_TYPE:
    case RPM_I18NSTRING_TYPE:
      return strtaglen(blob, count, start, end);
    default: {
      // Widened to 64 bits before multiplying, so even the largest count cannot overflow. Three
      // values of 4 bytes give 12; a type of size 0 gives 0, which hdrblobVerifyInfo refuses.
      std::int64_t length = typeSize(type) * static_cast<std::int64_t>(count);
      if (end > 0 && start + length > end) return -1;
      return length;
    }
  }
}

Result<hdrblob> hdrblobInit(std::string_view blob) {
  hdrblob b;
  ASSIGN_OR_RETURN(auto il, readInt32(blob, 0), _ << "invalid index length");
  ASSIGN_OR_RETURN(auto dl, readInt32(blob, 4), _ << "invalid data length");
  b.il = il;
  b.dl = dl;
  if (b.il < 1) return Error::New("region no tags error");
  // 64-bit arithmetic: il and dl are each at most 2^31.
  std::int64_t size = 8 + 16 * std::int64_t{b.il} + std::int64_t{b.dl};
  // A negative data length must not let a huge index pass.
  if (size >= kHeaderMaxBytes || b.dl < 0 || 8 + 16 * std::int64_t{b.il} >= kHeaderMaxBytes) return Errorf("blob size(%d) BAD, 8 + 16 * il(%d) + dl(%d)", size, b.il, b.dl);
  // With il 2 and dl 20 the data starts at 8 + 32 = 40 and ends at 60. dataEnd comes from the
  // stated lengths, not from the size of the blob.
  b.dataStart = 8 + 16 * b.il;
  b.pvlen = static_cast<std::int32_t>(size);
  b.dataEnd = b.pvlen;

  // Only the entries the blob holds are kept; a blob ending on an entry
  // boundary leaves the rest zero, which the verification refuses.
  std::size_t avail = blob.size() > 8 ? (blob.size() - 8) : 0;
  std::size_t want = static_cast<std::size_t>(b.il);
  std::size_t whole = std::min(want, avail / 16);
  // With il 3, a blob of 48 bytes has 40 after the lengths: two entries and half a third, an
  // error. One of 40 bytes ends cleanly after two and passes this check.
  if (whole < want && avail % 16 != 0 && whole == avail / 16) {
    return Errorf("failed to read entry info: %w", ErrUnexpectedEOF());
  }
  b.peList.reserve(whole);
  for (std::size_t i = 0; i < whole; ++i) b.peList.push_back(readStored(bytesOf(blob) + 8 + 16 * i));

  // The region goes first because hdrblobVerifyInfo reads regionTag to decide whether entry 0 is a
  // region entry.
  RETURN_IF_ERROR(hdrblobVerifyRegion(b, blob)) << "failed to verify region in the header blob";
  RETURN_IF_ERROR(hdrblobVerifyInfo(b, blob)) << "failed to verify info";
  return b;
}

Error hdrblobVerifyRegion(hdrblob& b, std::string_view blob) {
  entryInfo einfo = ei2h(b.at(0));
  // A header without a region is valid here; its regionTag stays as it was and entry 0 is checked
  // like the others.
  if (einfo.Tag != RPMTAG_HEADERIMAGE && einfo.Tag != RPMTAG_HEADERSIGNATURES && einfo.Tag != RPMTAG_HEADERIMMUTABLE) {
    return {};
  }
  if (einfo.Type != RPM_BIN_TYPE || einfo.Count != 16) return Error::New("invalid region tag");
  std::int64_t off = einfo.Offset;
  if (off + 16 < 0 || off + 16 > b.dl) return Error::New("invalid region offset");
  std::int64_t regionEnd = std::int64_t{b.dataStart} + off;
  if (regionEnd < 0 || static_cast<std::int64_t>(blob.size()) < regionEnd + 16) {
    return Error::New("invalid region offset");
  }
  // The region entry's offset leads to a 16-byte trailer at the end of the region's data, laid out
  // like an index entry.
  entryInfo trailer = ei2h(readStored(bytesOf(blob) + regionEnd));
  b.rdl = static_cast<std::int32_t>(regionEnd + 16 - b.dataStart);
  // The trailer's offset points backwards over the region's index entries, so it is negative: -48
  // gives 48 / 16 = 3 entries, the region entry among them. A positive offset makes ril negative
  // or fails the remainder test.
  std::int64_t neg = -std::int64_t{trailer.Offset};
  std::int64_t ril = neg / 16;
  if (neg % 16 != 0 || ril < 0 || ril > b.il || b.rdl < 0 || b.rdl > b.dl) {
    return Errorf("invalid region size, region %d", einfo.Tag);
  }
  // A trailer offset of 0 would leave the region without its own entry.
  if (ril == 0) return Errorf("invalid region trailer, region %d: offset 0", einfo.Tag);
  b.ril = static_cast<std::int32_t>(ril);
  b.regionTag = einfo.Tag;
  return {};
}

Error hdrblobVerifyInfo(const hdrblob& b, std::string_view blob) {
  // The region entry has been checked already, and its tag is below 100, which the loop would
  // refuse.
  std::int32_t first = b.regionTag != 0 ? 1 : 0;
  // Values of a sound header do not overlap, so their lengths add up to at
  // most dl; a budget well above that keeps a blob of many entries over the
  // same bytes from costing time quadratic in its size.
  const std::int64_t budget = 8 * std::int64_t{b.dl} + 65536;
  std::int64_t spent = 0;
  for (std::int32_t i = first; i < b.il; ++i) {
    entryInfo info = ei2h(b.at(i));
    if (info.Offset < 0) return Errorf("invalid offset info: %v", info);
    if (info.Tag < 100) return Errorf("invalid tag info: %v", info);
    // Must come before the alignment test: types 10 to 15 have alignment 0 in the table, and the
    // remainder would divide by zero.
    if (info.Type > kMaxType) return Errorf("invalid type info: %v", info);
    if (std::int64_t{info.Offset} % typeAlign(info.Type) != 0) return Errorf("invalid align info: %v", info);
    if (info.Offset > b.dl) return Errorf("invalid range info: %v", info);
    std::int64_t length =
        dataLength(blob, info.Type, info.Count, std::int64_t{b.dataStart} + info.Offset, b.dataEnd);
    std::int64_t end = std::int64_t{info.Offset} + length;
    // The test on length is needed besides the one on end: a length of -1 at offset 40 gives end
    // 39, which looks valid. It also refuses entries without data.
    if (end < 0 || end > b.dl || length <= 0) return Errorf("invalid data length info: %v", info);
    spent += length;
    if (spent > budget) return Errorf("invalid data length info: %v: entries overlap", info);
  }
  return {};
}

// Cuts out the value of each entry and adds its length to the running total dl, which the caller
// compares with the header's own data length.
Result<swabResult> regionSwab(std::string_view blob, const std::vector<entryInfo>& pe, std::int64_t dl,
                              std::int64_t dataStart, std::int64_t dataEnd) {
  swabResult out;
  out.entries.reserve(pe.size());
  const auto size = static_cast<std::int64_t>(blob.size());
  for (std::size_t i = 0; i < pe.size(); ++i) {
    entryInfo info = ei2h(pe[i]);
    std::int64_t start = dataStart + info.Offset;
    if (start >= dataEnd) return Error::New("invalid data offset");
    std::int64_t length;
    if (i < pe.size() - 1 && isTextType(info.Type)) {
      // A text followed by another entry reaches to that entry's offset, so padding counts as part
      // of it: "ab\0" at 0 before an int32 at 4 has length 4. A next entry with a lower offset
      // makes the length negative and is refused below.
      length = std::int64_t{ei2h(pe[i + 1]).Offset} - info.Offset;
    } else {
      length = dataLength(blob, info.Type, info.Count, start, dataEnd);
    }
    // The blob may end before dataEnd, so the range is held against its real size before substr.
    if (length < 0 || start < 0 || start > size || start + length > size) return Error::New("invalid data length");
    indexEntry e;
    e.Info = info;
    e.Length = static_cast<int>(length);
    e.Data = blob.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    out.entries.push_back(e);
    std::int64_t ts = typeSize(info.Type);
    // Numbers start on a multiple of their size, so the gap before them counts too: a total of 5
    // before a 4-byte value grows by 3 to 8. Texts have size -1 and single bytes 1, so neither is
    // padded.
    if (ts > 1) {
      auto rem = static_cast<std::int64_t>(static_cast<std::uint64_t>(dl) % static_cast<std::uint64_t>(ts));
      if (rem != 0) dl += ts - rem;
    }
    dl += length;
  }
  out.dataLength = dl;
  return out;
}

Result<std::vector<indexEntry>> hdrblobImport(const hdrblob& b, std::string_view blob) {
  std::vector<indexEntry> entries;
  std::int64_t rdlen = 0;
  entryInfo first = ei2h(b.at(0));
  auto slice = [&](std::int32_t from, std::int32_t to) {
    std::vector<entryInfo> pe;
    for (std::int32_t i = from; i < to; ++i) pe.push_back(b.at(i));
    return pe;
  };
  // Verification lets a first tag below this one through only for a region entry, so this branch
  // takes headers without a region and imports from entry 0.
  if (first.Tag >= RPMTAG_HEADERI18NTABLE) {
    ASSIGN_OR_RETURN(auto r, regionSwab(blob, slice(0, b.il), 0, b.dataStart, b.dataEnd), _ << "failed to parse legacy index entries");
    entries = std::move(r.entries);
    rdlen = r.dataLength;
  } else {
    std::int32_t ril = first.Offset == 0 ? b.il : b.ril;
    // Starts at 1 because the region entry describes the region and is not returned as a value.
    ASSIGN_OR_RETURN(auto r, regionSwab(blob, slice(1, ril), 0, b.dataStart, b.dataEnd), _ << "failed to parse region entries");
    rdlen = r.dataLength;
    if (rdlen < 0) return Error::New("invalid region length");
    entries = std::move(r.entries);
    if (b.ril < b.il - 1) {
      // The region's total is passed on, so padding before the first dribble is worked out from
      // where the region's data stopped.
      ASSIGN_OR_RETURN(auto d, regionSwab(blob, slice(ril, b.il), rdlen, b.dataStart, b.dataEnd), _ << "failed to parse dribble entries");
      rdlen = d.dataLength;
      if (rdlen < 0) return Error::New("invalid length of dribble entries");
      // A dribble replaces the region's entry of the same tag.
      std::map<std::int32_t, std::size_t> pos;
      for (std::size_t i = 0; i < entries.size(); ++i) pos[entries[i].Info.Tag] = i;
      for (auto& e : d.entries) {
        auto it = pos.find(e.Info.Tag);
        if (it != pos.end()) {
          entries[it->second] = e;
        } else {
          // Recorded at once, so a later dribble with the same tag replaces this one instead of
          // adding a duplicate.
          pos[e.Info.Tag] = entries.size();
          entries.push_back(e);
        }
      }
    }
    // The region's trailer lies in the data but belongs to no entry counted above. Adding it last
    // leaves the padding unchanged, as 16 is a multiple of 2, 4 and 8.
    rdlen += 16;
  }
  // Refuses data that no entry accounts for. An int32 at 0 and "ab\0" at 4 add up to 7, so without
  // a region dl must be 7.
  if (rdlen != b.dl) return Errorf("the calculated length (%d) is different from the data length (%d)", rdlen, b.dl);
  return entries;
}

Result<std::vector<indexEntry>> headerImport(std::string_view blob) {
  ASSIGN_OR_RETURN(auto b, hdrblobInit(blob), _ << "failed to initialize header blob");
  // Relies on the offsets and region sizes hdrblobInit has verified, so it must not run on a
  // header that failed there.
  auto entries = hdrblobImport(b, blob);
  RETURN_IF_ERROR(entries) << "failed to import header blob";
  return entries;
}

}  // namespace kestrix::rpmdb

/*
 * Reads the values and subkey names of one key in a single hive file. The typed getters go through
 * getRegistryValue, which finds the value cell by name, reports a deleted value as an error, and
 * loads the raw bytes from the cell itself, from one data cell or from big-data segments. The
 * getter then checks the type code and decodes the bytes. Failures travel in the err field of
 * registryValue and have to be checked before data is used. Cells are read from the file on
 * demand, so reads belong before Close.
 */
#include "internal/windows/registry/regfparser/key.h"

#include <algorithm>
#include <unordered_set>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/windows/registry/regfparser/regfparser.h"
#include "internal/windows/windowsutils.h"

namespace kestrix::windows::registry::regfparser {

// keyNode and reader are dereferenced without a check and must not be null, while onClose may be
// empty. hiveSize caps how much big data one value can collect.
Key::Key(std::string keyPath, std::shared_ptr<cell::KeyNodeCell> keyNode, std::shared_ptr<ReaderAt> reader,
         std::function<Error()> onClose, baseBlock block, std::int64_t hiveSize)
    : keyPath(std::move(keyPath)),
      keyNode(std::move(keyNode)),
      reader(std::move(reader)),
      onClose(std::move(onClose)),
      baseBlock_(std::move(block)),
      hiveSize_(hiveSize) {}

// An empty callback makes this a no-op. There is no return value to carry a failure, so the log is
// the only place it shows.
void Key::Close() {
  if (!onClose) return;
  if (Error err = onClose()) logger::Warn("failed to close key: ", keyPath, " : ", err);
}

// The value list is an array of 4-byte little-endian cell offsets, so 3 values need 12 bytes. The
// scan is linear, compares names exactly, including case, and returns the first match.
Result<std::shared_ptr<cell::KeyValueCell>> Key::searchForRegistryValue(const std::string& name) const {
  const std::uint32_t listOffset = keyNode->Base.ValueListOffset;
  // 64-bit product: a huge count can neither wrap nor read past the list.
  const std::uint64_t count = keyNode->Base.ValueCount;
  ASSIGN_OR_RETURN(auto list, cell::ParseCellAs<cell::RawDataCell>(*reader, listOffset, count * 4), _ << "failed to parse value list at offset " << listOffset);
  const std::string& entries = list->Data;
  // LE32 below reads through a raw pointer, so the whole list must be present before the loop
  // starts.
  if (entries.size() < count * 4) return Error::New("failed to parse value list: unexpected data size");
  std::unordered_set<std::uint32_t> seen;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t off = LE32(entries.data() + 4 * i);
    // A repeated entry names the same cell, which did not match before.
    if (!seen.insert(off).second) continue;
    // An unreadable value cell ends the search with an error, even if the wanted name is listed
    // after it.
    ASSIGN_OR_RETURN(auto v, cell::ParseCellAs<cell::KeyValueCell>(*reader, off), _ << "failed to read value cell at offset " << off);
    if (v->GetValueName() == name) return v;
  }
  return Errorf("value '%s' not found", name);
}

// A deleted value wraps ErrKeyValueTombstoned, which lets LayeredKey tell it from a missing one
// and stop before the lower layers.
registryValue Key::getRegistryValue(const std::string& name) const {
  auto v = searchForRegistryValue(name);
  if (!v.ok()) return {{}, 0, v.error()};
  if ((*v)->IsTombstoned()) {
    return {{}, (*v)->Base.DataType, Errorf("value %s is deleted: %w", name, ErrKeyValueTombstoned())};
  }
  return readRegistryValueData(**v);
}

// The flag shares the field with the length, so DataSize is a plain byte count only once this has
// returned false.
bool Key::shouldReadInlineValue(const cell::KeyValueCell& v) { return (v.Base.DataSize & cell::kValueInlineData) != 0; }

// For inline values the DataOffset field holds the data itself and points nowhere.
registryValue Key::readInlineValue(const cell::KeyValueCell& v) {
  const std::uint32_t n = v.Base.DataSize & ~cell::kValueInlineData;
  // Keeps the copy within the four bytes of raw.
  if (n > 4) return {{}, 0, Errorf("inline value data of %d bytes does not fit in 4 bytes", n)};
  // Low byte first, whatever the byte order of the host: 0x0000002A becomes 2A 00 00 00, which
  // LE32 in GetIntegerValue turns back into 42.
  char raw[4] = {static_cast<char>(v.Base.DataOffset & 0xFF), static_cast<char>((v.Base.DataOffset >> 8) & 0xFF),
                 static_cast<char>((v.Base.DataOffset >> 16) & 0xFF), static_cast<char>((v.Base.DataOffset >> 24) & 0xFF)};
  return {std::string(raw, n), v.Base.DataType, Error()};
}

// The comparison is strict: 16344 bytes still sit in one cell, and 16345 need segments. Hives
// without big-data support keep larger values in one cell too.
bool Key::shouldReadValueFromBigData(const cell::KeyValueCell& v) const {
  return baseBlock_.HasBigData() && v.Base.DataSize > kBigDataSegmentSize;
}

// Follows three steps: the big-data cell, its list of 4-byte segment offsets, then the segments in
// list order. A value of 20000 bytes takes 16344 from the first segment and 3656 from the second.
registryValue Key::readValueDataFromBigDataCell(const cell::KeyValueCell& v) const {
  auto db = cell::ParseCellAs<cell::BigDataCell>(*reader, v.Base.DataOffset);
  if (!db.ok()) return {{}, 0, Errorf("failed to read big data cell at offset %d: %w", v.Base.DataOffset, db.error())};
  const std::uint32_t listOffset = (*db)->DataOffset;
  const std::size_t count = (*db)->SegmentCount;
  auto list = cell::ParseCellAs<cell::RawDataCell>(*reader, listOffset, std::uint64_t{count} * 4);
  if (!list.ok()) {
    return {{}, 0,
            Errorf("failed to read a list of segments for big data cell(db) at offset %d: %w", listOffset, list.error())};
  }
  const std::string& segs = (*list)->Data;
  if (segs.size() < count * 4) {
    return {{}, 0,
            Errorf("segment list of big data cell(db) at offset %d holds fewer than %d segments", listOffset, count)};
  }
  // The value never holds more than its declared size, nor more than the
  // file (segments that repeat one cell would otherwise multiply it).
  const std::uint64_t limit = std::min<std::uint64_t>(v.Base.DataSize, static_cast<std::uint64_t>(std::max<std::int64_t>(hiveSize_, 0)));
  std::string out;
  // Stops once the limit is reached, so surplus segments are not read.
  for (std::size_t i = 0; i < count && out.size() < limit; ++i) {
    const std::uint32_t off = LE32(segs.data() + 4 * i);
    auto seg = cell::ParseCellAs<cell::RawDataCell>(*reader, off, kBigDataSegmentSize);
    if (!seg.ok()) {
      return {{}, 0, Errorf("failed to read a data segment for big data cell(db) at offset %d: %w", off, seg.error())};
    }
    const std::string& d = (*seg)->Data;
    // A segment's cell can be longer than its share of the value. The first cut drops what exceeds
    // the segment size, the second what exceeds the bytes still wanted.
    std::size_t take = std::min<std::size_t>(d.size(), kBigDataSegmentSize);
    take = static_cast<std::size_t>(std::min<std::uint64_t>(take, limit - out.size()));
    out.append(d, 0, take);
  }
  return {std::move(out), v.Base.DataType, Error()};
}

// The order of the tests matters. Size zero returns before any offset is used, and the inline test
// precedes the big-data test because the flag bit would otherwise count as part of the size.
registryValue Key::readRegistryValueData(const cell::KeyValueCell& v) const {
  if (v.Base.DataSize == 0) return {{}, 0, Error()};
  if (shouldReadInlineValue(v)) return readInlineValue(v);
  if (shouldReadValueFromBigData(v)) return readValueDataFromBigDataCell(v);
  // Cell slack past the declared size is not part of the value.
  auto data = cell::ParseCellAs<cell::RawDataCell>(*reader, v.Base.DataOffset, v.Base.DataSize);
  if (!data.ok()) return {{}, 0, Errorf("failed to read value data at offset %d: %w", v.Base.DataOffset, data.error())};
  std::string out = std::move((*data)->Data);
  return {std::move(out), v.Base.DataType, Error()};
}

// REG_EXPAND_SZ text is returned with its %...% references untouched; the returned type tells the
// caller which kind it was.
Result<TypedValue<std::string>> Key::GetStringValue(const std::string& name) const {
  registryValue v = getRegistryValue(name);
  if (v.err) return v.err;
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) {
    return Errorf("value '%s' is neither a null-terminated string type nor a expandable string type", name);
  }
  ASSIGN_OR_RETURN(auto s, ConvertUTF16LEToString(v.data));
  return TypedValue<std::string>{std::move(s), v.type};
}

// Splits at 16-bit nulls, and an empty string ends the list. For "a", "bc" and the closing null
// (12 bytes), start moves from 0 to 4 to 10, where end equals start and the loop stops.
Result<TypedValue<std::vector<std::string>>> Key::GetStringsValue(const std::string& name) const {
  registryValue v = getRegistryValue(name);
  if (v.err) return v.err;
  if (v.type != REG_MULTI_SZ) return Errorf("value '%s' is not a multi-string type", name);
  std::vector<std::string> out;
  const std::string& d = v.data;
  std::size_t start = 0;
  while (start < d.size()) {
    // The scan moves by whole 2-byte units. In the bytes 61 00 00 62 a bytewise search would take
    // the middle two for a terminator, though they belong to two different characters.
    std::size_t end = start;
    while (end + 1 < d.size() && !(d[end] == 0 && d[end + 1] == 0)) end += 2;
    const bool terminated = end + 1 < d.size();
    // A last string without a terminator runs to the end of the data and is still returned.
    if (!terminated) end = d.size();
    if (end == start) break;
    ASSIGN_OR_RETURN(auto s, ConvertUTF16LEToString(std::string_view(d).substr(start, end - start)));
    out.push_back(std::move(s));
    if (!terminated) break;
    start = end + 2;
  }
  return TypedValue<std::vector<std::string>>{std::move(out), REG_MULTI_SZ};
}

// The length tests guard the raw reads of LE32 and LE64. A REG_DWORD of 3 bytes therefore gives
// the same error as a wrong type, and bytes beyond the needed 4 or 8 are ignored.
Result<TypedValue<std::uint64_t>> Key::GetIntegerValue(const std::string& name) const {
  registryValue v = getRegistryValue(name);
  if (v.err) return v.err;
  if (v.type == REG_DWORD && v.data.size() >= 4) return TypedValue<std::uint64_t>{LE32(v.data.data()), REG_DWORD};
  if (v.type == REG_QWORD && v.data.size() >= 8) return TypedValue<std::uint64_t>{LE64(v.data.data()), REG_QWORD};
  return Errorf("value '%s' is not an integer type", name);
}

Result<std::vector<std::string>> Key::GetAllSubKeyNames() const {
  auto nodes = GetSubKeyNodeCells(*reader, keyNode->Base.SubkeyListOffset, std::nullopt);
  if (!nodes.ok()) {
    // A key without subkeys has a list offset that leads to no allocated cell, so this error means
    // an empty list. Other errors go to the caller.
    if (nodes.error().Is(ErrCellNotAllocated())) return std::vector<std::string>{};
    return nodes.error();
  }
  std::vector<std::string> names;
  names.reserve(nodes->size());
  for (const auto& n : *nodes) names.push_back(n->GetKeyName());
  return names;
}

}  // namespace kestrix::windows::registry::regfparser

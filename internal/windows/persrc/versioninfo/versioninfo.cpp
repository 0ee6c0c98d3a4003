/*
 * Decodes a version resource block held in memory into a VersionInfo by walking nested,
 * length-prefixed structures. ParseVersionInfo reads the root header and the fixed information,
 * then parseChildrenStructures, parseStringTable and parseStringTableEntries go down one level at
 * a time. Above the string entries, each level parses a header and takes a sub-reader for the rest
 * of that structure, which also moves its own reader on to the next sibling. The readers share the
 * same bytes and count positions from the same start. The first failure ends the whole parse.
 */
#include "internal/windows/persrc/versioninfo/versioninfo.h"

#include <algorithm>

#include "internal/common/format.h"
#include "internal/windows/bytes.h"
#include "internal/windows/windowsutils.h"

namespace kestrix::windows::persrc::versioninfo {

namespace {

// A structure's content within the block. Positions count from the start
// of the resource data, so alignment is to that start; reads stop at the
// content's end and at every enclosing end.
class blockReader final : public Reader {
 public:
  // end is where the structure claims to stop and drives more(); limit is the tightest enclosing
  // end and bounds Read. When a claimed end lies past the limit, more() stays true and the next
  // read fails with EOF, so an overlong structure is reported instead of being cut short silently.
  blockReader(std::string_view data, std::int64_t pos, std::int64_t end, std::int64_t limit)
      : data_(data), pos_(pos), end_(end), limit_(limit) {}
  static blockReader Whole(std::string_view data) {
    const auto n = static_cast<std::int64_t>(data.size());
    return blockReader(data, 0, n, n);
  }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::int64_t stop = std::min<std::int64_t>(limit_, static_cast<std::int64_t>(data_.size()));
    // pos_ can already lie past the stop, since align4 and newValueReader move it unchecked; this
    // test keeps stop - pos_ below positive.
    if (pos_ >= stop || n == 0) return std::size_t{0};
    const auto k = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), stop - pos_));
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += static_cast<std::int64_t>(k);
    return k;
  }
  // Rounds up to a multiple of four: 92 stays 92, 93 becomes 96.
  void align4() { pos_ = (pos_ + 3) & ~std::int64_t{3}; }
  bool more() const { return pos_ < end_; }
  std::int64_t pos() const { return pos_; }

  // The content of the structure that began at start (its header and key
  // already read); this reader moves past the structure.
  Result<blockReader> newValueReader(std::int64_t start, const Header& h) {
    // Length counts the header and key already consumed, so c is what remains. A structure at 92
    // with Length 50, read up to 128, leaves 92 + 50 - 128 = 14 bytes. A negative c would move
    // this reader backwards and could make the sibling loops run forever.
    const std::int64_t c = start + h.Length - pos_;
    if (c < 0) return Errorf("size of value is invalid: %d", c);
    blockReader content(data_, pos_, pos_ + c, std::min(limit_, pos_ + c));
    // The next sibling's place follows from the declared length, however much of content the
    // caller reads.
    pos_ = start + h.Length;
    align4();
    return content;
  }

 private:
  std::string_view data_;
  std::int64_t pos_;
  std::int64_t end_;
  std::int64_t limit_;
};

struct structHeader {
  Header header;
  std::string key;
};

// Leaves r aligned at the structure's value. Callers that need the structure's start must save
// pos() before this call.
Result<structHeader> parseVersionInfoHeader(blockReader& r) {
  char raw[6];
  RETURN_IF_ERROR(ReadFull(r, raw, sizeof raw)) << "failed to read version info header";
  structHeader h{{LE16(raw), LE16(raw + 2), LE16(raw + 4)}, {}};
  ASSIGN_OR_RETURN(auto key, ReadUTF16LEFromReader(r));
  auto text = ConvertUTF16LEToString(key);
  RETURN_IF_ERROR(text);
  h.key = std::move(*text);
  r.align4();
  return h;
}

Result<FixedFileInfo> parseFixedFileInfo(blockReader& r) {
  char raw[52];
  RETURN_IF_ERROR(ReadFull(r, raw, sizeof raw)) << "failed to read VS_FIXEDFILEINFO";
  FixedFileInfo f;
  // The order of this table is the order of the fields in the block: 13 fields of 4 bytes fill the
  // 52 bytes of raw.
  std::uint32_t* fields[] = {&f.Signature,        &f.StructVersion, &f.FileVersionMS, &f.FileVersionLS, &f.ProductVersionMS,
                             &f.ProductVersionLS, &f.FileFlagsMask, &f.FileFlags,     &f.FileOS,        &f.FileType,
                             &f.FileSubtype,      &f.FileDateMS,    &f.FileDateLS};
  for (std::size_t i = 0; i < 13; ++i) *fields[i] = LE32(raw + 4 * i);
  if (f.Signature != kFixedFileInfoSignature) return Errorf("invalid signature: 0x%X", f.Signature);
  r.align4();
  return f;
}

Error parseStringTableEntries(blockReader& r, std::map<std::string, std::string>& out) {
  // Entries are walked by what was consumed; their own Length is not consulted. A zero ValueLength
  // reads nothing and stores an empty string.
  while (r.more()) {
    ASSIGN_OR_RETURN(auto h, parseVersionInfoHeader(r), _ << "failed to read key for StringTable entity");
    // 32-bit product: a length of 32768 units or more must not wrap.
    const std::size_t n = std::size_t{h.header.ValueLength} * 2;
    std::string value(n, '\0');
    RETURN_IF_ERROR(ReadFull(r, value.data(), n));
    ASSIGN_OR_RETURN(auto text, ConvertUTF16LEToString(value));
    // A repeated name overwrites the earlier value.
    out[h.key] = std::move(text);
    r.align4();
  }
  return Error();
}

Error parseStringTable(blockReader& r, VersionInfo& vi) {
  while (r.more()) {
    const std::int64_t start = r.pos();
    ASSIGN_OR_RETURN(auto h, parseVersionInfoHeader(r), _ << "failed to read header for StringTable");
    const std::string key = ToUpper(h.key);
    auto content = r.newValueReader(start, h.header);
    RETURN_IF_ERROR(content) << "failed to read value of StringTable";
    std::map<std::string, std::string> strings;
    RETURN_IF_ERROR(parseStringTableEntries(*content, strings)) << "failed to read entities for StringTable";
    // Upper-casing makes "040904b0" and "040904B0" one key. The later table replaces the earlier
    // one whole; their strings are not merged.
    vi.StringFileInfo[key] = std::move(strings);
  }
  return Error();
}

Error parseChildrenStructures(blockReader& r, VersionInfo& vi) {
  while (r.more()) {
    const std::int64_t start = r.pos();
    ASSIGN_OR_RETURN(auto h, parseVersionInfoHeader(r), _ << "failed to read header for StringFileInfo or VarFileInfo");
    auto content = r.newValueReader(start, h.header);
    RETURN_IF_ERROR(content) << "failed to read value of StringFileInfo or VarFileInfo";
    // Children with another key need no handling, because newValueReader has already moved r past
    // them.
    if (h.key == "StringFileInfo") {
      RETURN_IF_ERROR(parseStringTable(*content, vi)) << "failed to parse StringTable";
    }
  }
  return Error();
}

// Each word holds two 16-bit parts, high half first: ms 0x000A0000 and ls 0x4A640001 give
// "10.0.19044.1".
std::string dotted(std::uint32_t ms, std::uint32_t ls) {
  return Sprintf("%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

}  // namespace

std::string FixedFileInfo::GetProductVersion() const { return dotted(ProductVersionMS, ProductVersionLS); }

std::string FixedFileInfo::GetFileVersion() const { return dotted(FileVersionMS, FileVersionLS); }

Result<VersionInfo> ParseVersionInfo(std::string_view data) {
  blockReader whole = blockReader::Whole(data);
  ASSIGN_OR_RETURN(auto h, parseVersionInfoHeader(whole), _ << "failed to read header for VS_VERSIONINFO");
  if (h.key != "VS_VERSION_INFO") return Errorf("invalid version info key: %s", h.key);
  // The root structure begins at position 0, and bytes beyond its declared length are not parsed.
  auto content = whole.newValueReader(0, h.header);
  RETURN_IF_ERROR(content) << "failed to read value for VS_VERSIONINFO";
  VersionInfo vi;
  // The fixed information is required: its 52 bytes are read whatever the root's ValueLength says,
  // and a wrong signature fails the parse.
  ASSIGN_OR_RETURN(auto fixed, parseFixedFileInfo(*content), _ << "failed to parse VS_FIXEDFILEINFO");
  vi.FixedFileInfo = fixed;
  RETURN_IF_ERROR(parseChildrenStructures(*content, vi)) << "failed to parse Children structs";
  return vi;
}

}  // namespace kestrix::windows::persrc::versioninfo

#pragma once
// Import of one rpm header blob: its index is validated against its data
// area and cut into entries. Pure; every offset, count and length is checked
// against the blob, which comes from an untrusted database file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::rpmdb {

// Value types of index entries.
enum : std::uint32_t {
  RPM_NULL_TYPE = 0,
  RPM_CHAR_TYPE = 1,
  RPM_INT8_TYPE = 2,
  RPM_INT16_TYPE = 3,
  RPM_INT32_TYPE = 4,
  RPM_INT64_TYPE = 5,
  RPM_STRING_TYPE = 6,
  RPM_BIN_TYPE = 7,
  RPM_STRING_ARRAY_TYPE = 8,
  RPM_I18NSTRING_TYPE = 9,
};

// Region tags of the first index entry.
inline constexpr std::int32_t RPMTAG_HEADERIMAGE = 61;
inline constexpr std::int32_t RPMTAG_HEADERSIGNATURES = 62;
inline constexpr std::int32_t RPMTAG_HEADERIMMUTABLE = 63;
inline constexpr std::int32_t RPMTAG_HEADERI18NTABLE = 100;

// A blob announcing this size or more is refused before anything is read.
inline constexpr std::int64_t kHeaderMaxBytes = std::int64_t{1} << 28;

struct entryInfo {
  std::int32_t Tag = 0;
  std::uint32_t Type = 0;
  std::int32_t Offset = 0;
  std::uint32_t Count = 0;
  // {Tag:n Type:n Offset:n Count:n}
  std::string ToString() const;
};

struct hdrblob {
  std::vector<entryInfo> peList;  // as stored (big-endian); may be shorter than il, the rest counts as zero
  std::int32_t il = 0;
  std::int32_t dl = 0;
  std::int32_t pvlen = 0;
  std::int32_t dataStart = 0;
  std::int32_t dataEnd = 0;
  std::int32_t regionTag = 0;
  std::int32_t ril = 0;
  std::int32_t rdl = 0;

  // Entry i as stored; all zero when the blob ended before it.
  entryInfo at(std::int32_t i) const;
};

struct indexEntry {
  entryInfo Info;  // host order
  int Length = 0;
  int Rdlen = 0;
  std::string_view Data;  // view into the imported blob
};

// The imported entries; their Data points into blob, which must outlive them.
Result<std::vector<indexEntry>> headerImport(std::string_view blob);

Result<hdrblob> hdrblobInit(std::string_view blob);
Error hdrblobVerifyRegion(hdrblob& b, std::string_view blob);
Error hdrblobVerifyInfo(const hdrblob& b, std::string_view blob);
Result<std::vector<indexEntry>> hdrblobImport(const hdrblob& b, std::string_view blob);

struct swabResult {
  std::vector<indexEntry> entries;
  std::int64_t dataLength = 0;
};
Result<swabResult> regionSwab(std::string_view blob, const std::vector<entryInfo>& pe, std::int64_t dl,
                              std::int64_t dataStart, std::int64_t dataEnd);

// Bytes of a value of type and count at start, or -1 when it does not fit before end.
std::int64_t dataLength(std::string_view blob, std::uint32_t type, std::uint32_t count, std::int64_t start,
                        std::int64_t end);
// Bytes of count zero-terminated texts at start, or -1.
std::int64_t strtaglen(std::string_view blob, std::uint32_t count, std::int64_t start, std::int64_t end);
entryInfo ei2h(const entryInfo& stored);

}  // namespace kestrix::rpmdb

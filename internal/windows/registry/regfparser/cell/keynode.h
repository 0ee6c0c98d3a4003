#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

// How a key of a layered (delta) hive relates to the layers below it.
using LayerSemantics = std::uint8_t;
inline constexpr LayerSemantics kLayerNone = 0;
inline constexpr LayerSemantics kLayerTombstone = 1;
inline constexpr LayerSemantics kLayerSupersedeLocal = 2;
inline constexpr LayerSemantics kLayerSupersedeTree = 3;

inline constexpr std::uint16_t kKeyNodeCompressedName = 0x20;

struct KeyNodeBase {
  char Signature[2] = {};
  std::uint16_t Flags = 0;
  std::uint64_t Timestamp = 0;
  std::uint8_t AccessBits = 0;
  std::uint8_t LayeredKeyBits = 0;
  std::uint16_t Spare = 0;
  std::uint32_t ParentOffset = 0;
  std::uint32_t SubkeyCount = 0;
  std::uint32_t VolatileSubkeys = 0;
  std::uint32_t SubkeyListOffset = 0;
  std::uint32_t VolatileOffset = 0;
  std::uint32_t ValueCount = 0;
  std::uint32_t ValueListOffset = 0;
  std::uint32_t SecurityOffset = 0;
  std::uint32_t ClassNameOffset = 0;
  std::uint32_t MaxSubkeyNameLength = 0;
  std::uint32_t MaxSubkeyClassLength = 0;
  std::uint32_t MaxValueNameLength = 0;
  std::uint32_t MaxValueDataLength = 0;
  std::uint32_t WorkVar = 0;
  std::uint16_t KeyNameLength = 0;
  std::uint16_t ClassNameLength = 0;
};
inline constexpr std::size_t kKeyNodeBaseSize = 76;

class KeyNodeCell : public Cell {
 public:
  Type GetCellType() const override { return Type(kKeyNode); }
  static Result<std::shared_ptr<KeyNodeCell>> Decode(std::string_view data);
  // One byte per character as stored (flag 0x20), else UTF-16LE decoded.
  std::string GetKeyName() const;
  // The raw bits; they count only in hives that carry layered keys.
  LayerSemantics GetLayerSemantics() const { return Base.LayeredKeyBits & 3; }
  KeyNodeBase Base;
  std::string KeyName;  // stored bytes
};
template <>
struct TypeName<KeyNodeCell> {
  static constexpr const char* value = "KeyNodeCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

/*
 * Declares the value record, which names a value and tells where its data is; callers read the
 * data themselves from DataSize and DataOffset.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

// Set: one byte per character; clear: UTF-16LE.
inline constexpr std::uint16_t kValueCompressedName = 0x1;
inline constexpr std::uint16_t kValueTombstoned = 0x2;
// Bit 31 of DataSize: the data sits in DataOffset itself.
inline constexpr std::uint32_t kValueInlineData = 0x80000000u;

struct KeyValueBase {
  char Signature[2] = {};
  std::uint16_t NameLength = 0;
  // Mask off kValueInlineData before using this as a length: 0x80000004 means 4 bytes.
  std::uint32_t DataSize = 0;
  // A cell offset, or the data itself when bit 31 of DataSize is set.
  std::uint32_t DataOffset = 0;
  std::uint32_t DataType = 0;
  std::uint16_t Flags = 0;
  std::uint16_t Spare = 0;
};
// Stored size, 2+2+4+4+4+2+2; the name starts right after it.
inline constexpr std::size_t kKeyValueBaseSize = 20;

class KeyValueCell : public Cell {
 public:
  Type GetCellType() const override { return Type(kKeyValue); }
  static Result<std::shared_ptr<KeyValueCell>> Decode(std::string_view data);
  // Empty for the default value.
  std::string GetValueName() const;
  bool IsTombstoned() const { return (Base.Flags & kValueTombstoned) != 0; }
  KeyValueBase Base;
  std::string ValueName;  // stored bytes
};
template <>
struct TypeName<KeyValueCell> {
  static constexpr const char* value = "KeyValueCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

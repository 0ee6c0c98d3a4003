/*
 * Declares the security cell: a fixed header with links, a count and a size, followed by the
 * descriptor bytes, which are stored without being interpreted.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

struct KeySecurityBase {
  char Signature[2] = {};
  std::uint16_t Reserved = 0;
  std::uint32_t Flink = 0;
  std::uint32_t Blink = 0;
  std::uint32_t RefCount = 0;
  // Length in bytes of the descriptor that follows the 20-byte header.
  std::uint32_t SecDescSize = 0;
};

// Decoded when met, never used.
class KeySecurityCell : public Cell {
 public:
  Type GetCellType() const override { return Type(kKeySecurity); }
  static Result<std::shared_ptr<KeySecurityCell>> Decode(std::string_view data);
  KeySecurityBase Base;
  // Owned copy, exactly SecDescSize bytes after a successful Decode.
  std::string SecurityDesc;
};
template <>
struct TypeName<KeySecurityCell> {
  static constexpr const char* value = "KeySecurityCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

// Header of a value stored in segments.
class BigDataCell : public Cell {
 public:
  Type GetCellType() const override { return Type(kBigData); }
  static Result<std::shared_ptr<BigDataCell>> Decode(std::string_view data);
  char Signature[2] = {};
  std::uint16_t SegmentCount = 0;
  std::uint32_t DataOffset = 0;  // cell offset of the segment list
};
template <>
struct TypeName<BigDataCell> {
  static constexpr const char* value = "BigDataCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

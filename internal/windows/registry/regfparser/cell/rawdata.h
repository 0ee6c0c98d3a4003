#pragma once
#include <string>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

// Value lists, value data, segment lists and segments: all data bytes.
class RawDataCell : public Cell {
 public:
  explicit RawDataCell(std::string data) : Data(std::move(data)) {}
  Type GetCellType() const override { return ""; }
  std::string Data;
};
template <>
struct TypeName<RawDataCell> {
  static constexpr const char* value = "RawDataCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

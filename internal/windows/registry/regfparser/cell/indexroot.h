/*
 * Declares the list that sits above other subkey lists. It derives from Cell and not LeafCell,
 * since its offsets lead to lists, so callers have to descend before they can filter by name.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

struct IndexRootElement {
  std::uint32_t ListOffset = 0;  // cell offset of another subkey list
};

// A list of subkey lists.
class IndexRootCell : public Cell {
 public:
  Type GetCellType() const override { return Type(kIndexRoot); }
  static Result<std::shared_ptr<IndexRootCell>> Decode(std::string_view data);
  char Signature[2] = {};
  std::uint16_t ElementCount = 0;
  std::vector<IndexRootElement> Elements;
};
// Name shown when ParseCellAs wanted this kind.
template <>
struct TypeName<IndexRootCell> {
  static constexpr const char* value = "IndexRootCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

/*
 * Declares the plainest subkey list: key node offsets with neither hint nor hash, behind the same
 * LeafCell interface as the other leaves.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/windows/registry/regfparser/cell/leaf.h"

namespace kestrix::windows::registry::regfparser::cell {

struct IndexLeafElement : Element {
  std::uint32_t KeyOffset = 0;
  std::uint32_t GetKeyOffset() const override { return KeyOffset; }
};

class IndexLeafCell : public LeafCell {
 public:
  Type GetCellType() const override { return Type(kIndexLeaf); }
  static Result<std::shared_ptr<IndexLeafCell>> Decode(std::string_view data);
  // Every element passes: the list carries nothing to test.
  std::vector<const Element*> GetElements(std::optional<std::string_view> name) const override;
  char Signature[2] = {};
  std::uint16_t ElementCount = 0;
  std::vector<IndexLeafElement> Elements;
};
// Gives ParseCellAs the kind name for its mismatch error.
template <>
struct TypeName<IndexLeafCell> {
  static constexpr const char* value = "IndexLeafCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

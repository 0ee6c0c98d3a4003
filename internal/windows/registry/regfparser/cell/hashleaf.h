/*
 * Declares the subkey list whose elements pair a key node's offset with a hash of the key's name,
 * which lets a lookup skip most other names without reading their nodes.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/windows/registry/regfparser/cell/leaf.h"

namespace kestrix::windows::registry::regfparser::cell {

struct HashLeafElement : Element {
  std::uint32_t KeyOffset = 0;
  // Comparable only with NameHashOf, which upper-cases first.
  std::uint32_t NameHash = 0;
  std::uint32_t GetKeyOffset() const override { return KeyOffset; }
};

// h = h*37 + unit over the UTF-16 units of the upper-cased name.
std::uint32_t NameHashOf(std::string_view name);

class HashLeafCell : public LeafCell {
 public:
  Type GetCellType() const override { return Type(kHashLeaf); }
  static Result<std::shared_ptr<HashLeafCell>> Decode(std::string_view data);
  // The pointers lead into Elements, so the cell must outlive them.
  std::vector<const Element*> GetElements(std::optional<std::string_view> name) const override;
  char Signature[2] = {};
  std::uint16_t ElementCount = 0;
  std::vector<HashLeafElement> Elements;
};
template <>
struct TypeName<HashLeafCell> {
  static constexpr const char* value = "HashLeafCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell

/*
 * Declares the subkey list whose elements pair a key node's offset with a four-byte name hint, so
 * that a lookup can pass over keys that cannot match.
 */
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/windows/registry/regfparser/cell/leaf.h"

namespace kestrix::windows::registry::regfparser::cell {

struct FastLeafElement : Element {
  std::uint32_t KeyOffset = 0;
  // Compared byte for byte with the result of NameHintOf; shorter names are padded with zeros.
  std::array<char, 4> NameHint{};
  std::uint32_t GetKeyOffset() const override { return KeyOffset; }
};

// The name's first four characters as bytes; all zero when one of them is
// above U+00FF.
std::array<char, 4> NameHintOf(std::string_view name);

class FastLeafCell : public LeafCell {
 public:
  Type GetCellType() const override { return Type(kFastLeaf); }
  static Result<std::shared_ptr<FastLeafCell>> Decode(std::string_view data);
  // The pointers lead into Elements and are valid only while this cell lives and the vector is
  // unchanged.
  std::vector<const Element*> GetElements(std::optional<std::string_view> name) const override;
  char Signature[2] = {};
  std::uint16_t ElementCount = 0;
  std::vector<FastLeafElement> Elements;
};
template <>
struct TypeName<FastLeafCell> {
  static constexpr const char* value = "FastLeafCell";
};

}  // namespace kestrix::windows::registry::regfparser::cell
